#include "platform/yaml/Document.h"

#include <yaml.h>

namespace platform::yaml {

struct Document::State {
  yaml_document_t document{};
  bool loaded = false;
  ~State() {
    if (loaded)
      yaml_document_delete(&document);
  }
  const yaml_node_t* Get(Node node) const {
    return yaml_document_get_node(const_cast<yaml_document_t*>(&document), node);
  }
};

namespace {

struct Parser {
  yaml_parser_t parser{};
  bool ready = false;
  Parser() { ready = yaml_parser_initialize(&parser) != 0; }
  ~Parser() {
    if (ready)
      yaml_parser_delete(&parser);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

// libyaml's scanner takes time that grows with the square of the nesting of flow collections
// ("[[[[..."): a megabyte of brackets would keep it busy for an hour.
constexpr int kMaxFlowNesting = 64;

// Whether `text` opens more than kMaxFlowNesting brackets or braces that it has not closed, at
// any point. Quotes are not looked at, so this only ever counts too many.
bool NestsTooDeep(std::string_view text) {
  int depth = 0;
  for (const char c : text) {
    if (c == '[' || c == '{') {
      if (++depth > kMaxFlowNesting)
        return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Document::Document(std::unique_ptr<State> state) : state_(std::move(state)) {}

Document::~Document() = default;

std::unique_ptr<Document> Document::Parse(std::string_view text) {
  if (NestsTooDeep(text))
    return nullptr;
  Parser parser;
  if (!parser.ready)
    return nullptr;
  // libyaml wants a pointer even for no bytes.
  const char* bytes = text.empty() ? "" : text.data();
  yaml_parser_set_input_string(&parser.parser, reinterpret_cast<const unsigned char*>(bytes),
                               text.size());
  auto state = std::make_unique<State>();
  if (yaml_parser_load(&parser.parser, &state->document) == 0)
    return nullptr;
  state->loaded = true;
  if (yaml_document_get_root_node(&state->document) == nullptr)
    return nullptr;  // an empty stream
  // The rest of the stream must be empty: a second document is never silently ignored.
  yaml_document_t next{};
  if (yaml_parser_load(&parser.parser, &next) == 0)
    return nullptr;
  const bool more = yaml_document_get_root_node(&next) != nullptr;
  yaml_document_delete(&next);
  if (more)
    return nullptr;
  return std::unique_ptr<Document>(new Document(std::move(state)));
}

Document::Node Document::Root() const {
  return 1;  // libyaml numbers the root node 1
}

NodeKind Document::Kind(Node node) const {
  const yaml_node_t* n = state_->Get(node);
  if (n != nullptr && n->type == YAML_SEQUENCE_NODE)
    return NodeKind::kSequence;
  if (n != nullptr && n->type == YAML_MAPPING_NODE)
    return NodeKind::kMapping;
  return NodeKind::kScalar;
}

std::string_view Document::Scalar(Node node) const {
  const yaml_node_t* n = state_->Get(node);
  if (n == nullptr || n->type != YAML_SCALAR_NODE)
    return {};
  return {reinterpret_cast<const char*>(n->data.scalar.value), n->data.scalar.length};
}

std::vector<Document::Node> Document::Items(Node node) const {
  std::vector<Node> items;
  const yaml_node_t* n = state_->Get(node);
  if (n == nullptr || n->type != YAML_SEQUENCE_NODE)
    return items;
  for (const yaml_node_item_t* item = n->data.sequence.items.start;
       item < n->data.sequence.items.top; ++item) {
    items.push_back(*item);
  }
  return items;
}

std::vector<std::pair<Document::Node, Document::Node>> Document::Pairs(Node node) const {
  std::vector<std::pair<Node, Node>> pairs;
  const yaml_node_t* n = state_->Get(node);
  if (n == nullptr || n->type != YAML_MAPPING_NODE)
    return pairs;
  for (const yaml_node_pair_t* pair = n->data.mapping.pairs.start; pair < n->data.mapping.pairs.top;
       ++pair) {
    pairs.emplace_back(pair->key, pair->value);
  }
  return pairs;
}

}  // namespace platform::yaml
