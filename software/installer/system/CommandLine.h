#pragma once

#include <string>
#include <string_view>
#include <vector>

// Command lines as one text, the form in which the installer and the browser exchange them:
// arguments separated by blanks, double quotes group, backslashes escape only before a quote.

// Splits a command line into arguments. The first argument (the program) ends at the first
// blank outside quotes and takes backslashes literally.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(std::string_view argument);

// Joins arguments (the first one included) into one command line.
std::string JoinCommandLine(const std::vector<std::string>& arguments);
