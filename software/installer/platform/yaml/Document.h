#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::yaml {

enum class NodeKind { kScalar, kSequence, kMapping };

// One YAML document, parsed whole. Nodes are handles into it, valid while it lives; an alias
// is the node it names (never a copy), so no document grows beyond its text.
class Document {
 public:
  using Node = int;  // 0 is no node

  // The document of `text`; null when the text is not well-formed YAML (invalid UTF-8
  // included) or is not exactly one document. A byte-order mark and every line end (LF,
  // CR LF, CR) are read as YAML reads them. Text that leaves more than 64 brackets or braces
  // open at any point is refused unread (libyaml would take quadratic time over it).
  static std::unique_ptr<Document> Parse(std::string_view text);

  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Node Root() const;
  // The kind of a node that exists; `Root()` of an empty document is a null scalar.
  NodeKind Kind(Node node) const;
  // A scalar's value after quotes and escapes have been resolved; empty for other nodes.
  std::string_view Scalar(Node node) const;
  // A sequence's items; empty for other nodes.
  std::vector<Node> Items(Node node) const;
  // A mapping's key/value pairs in document order (duplicates kept); empty for other nodes.
  std::vector<std::pair<Node, Node>> Pairs(Node node) const;

 private:
  struct State;
  explicit Document(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::yaml
