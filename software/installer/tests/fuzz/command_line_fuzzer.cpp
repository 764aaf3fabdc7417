// Command-line splitting on any text: it ends, and arguments joined back into one line split
// into the same arguments (what the installer forwards to the browser arrives unchanged).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "system/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments = SplitCommandLine(line);
  FUZZ_CHECK(arguments.size() <= size + 1);
  FUZZ_CHECK(line.empty() == arguments.empty());
  if (arguments.empty())
    return 0;
  // The program takes no escapes, so it round-trips only without quotes.
  arguments[0] = "Zelvon";
  const std::string joined = JoinCommandLine(arguments);
  FUZZ_CHECK(SplitCommandLine(joined) == arguments);
  // Each argument alone, quoted, comes back as it was.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::vector<std::string> single = SplitCommandLine("p " + QuoteArgument(arguments[i]));
    FUZZ_CHECK(single.size() == 2 && single[1] == arguments[i]);
  }
  return 0;
}
