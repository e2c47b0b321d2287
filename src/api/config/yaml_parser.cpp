#include "api/config/yaml_parser.h"

#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/config/config_limits.h"
#include "core/text/unicode_text.h"

namespace qel {
namespace {

std::string at(const YamlMark& mark) {
  return " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// Positions of libyaml's marks, counted as mark_at counts. A mark's index
// counts characters from the start of the text, an opening byte order mark
// excluded ("\r\n" counts two); its line and column are not used, since
// libyaml counts lines its own way (it would also end them at U+0085, U+2028
// and U+2029, which are refused before it reads anything). Marks are asked
// for mostly in the order of the text: each is counted on from the last one.
class MarkCounter {
 public:
  explicit MarkCounter(std::string_view text) : text_(text) { restart(); }

  YamlMark operator()(const yaml_mark_t& mark) {
    if (mark.index < index_) restart();
    std::size_t offset = offset_;
    for (; index_ < mark.index && offset < text_.size(); ++index_) next_code_point(text_, offset);
    mark_ = mark_at(text_, offset, offset_, mark_);
    offset_ = offset;
    // Past the end: after the line break the reader adds to a text whose
    // last line has none (see EventSource::read).
    if (index_ < mark.index) return YamlMark{mark_.line + 1, 1};
    return mark_;
  }

  // The byte offset of the last mark counted within the text.
  std::size_t offset() const { return offset_; }

 private:
  void restart() {
    index_ = 0;
    offset_ = text_.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    mark_ = YamlMark{};
  }

  std::string_view text_;
  std::size_t index_ = 0;   // the index of the last mark counted
  std::size_t offset_ = 0;  // its byte offset
  YamlMark mark_;           // its position
};

// Owns the parser and the event last read.
class EventSource {
 public:
  // Hands the text to libyaml, the bytes from `hold` on only once it has
  // read every byte before them (see parse_yaml_document). Throws
  // std::bad_alloc when the parser cannot be set up.
  EventSource(std::string_view text, std::size_t hold) : text_(text), hold_(hold) {
    if (yaml_parser_initialize(&parser_) == 0) throw std::bad_alloc();
    yaml_parser_set_input(&parser_, &EventSource::read, this);
  }
  ~EventSource() {
    release();
    yaml_parser_delete(&parser_);
  }
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  // The next event, or null after an error in the text; throws
  // std::bad_alloc when the parser stopped for want of memory. Not called
  // again after the end of the stream.
  const yaml_event_t* next() {
    release();
    if (yaml_parser_parse(&parser_, &event_) == 0) {
      if (parser_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
      return nullptr;
    }
    has_event_ = true;
    return &event_;
  }

  const yaml_parser_t& parser() const { return parser_; }

 private:
  // Called by the parser for more input: nothing may be thrown through it.
  static int read(void* data, unsigned char* buffer, std::size_t size,
                  std::size_t* size_read) noexcept {
    auto* self = static_cast<EventSource*>(data);
    const std::size_t end = self->read_ < self->hold_ ? self->hold_ : self->text_.size();
    const std::size_t count = std::min(size, end - self->read_);
    if (count > 0) std::memcpy(buffer, self->text_.data() + self->read_, count);
    self->read_ += count;
    *size_read = count;
    // A text whose last line has no line break is read as if it had one, so
    // that a block scalar ending there keeps its final line break as it does
    // before one; libyaml drops it at the end of the stream.
    if (count == 0 && size > 0 && !self->break_added_ && !self->text_.empty() &&
        self->text_.back() != '\n' && self->text_.back() != '\r') {
      buffer[0] = '\n';
      *size_read = 1;
      self->break_added_ = true;
    }
    return 1;
  }

  void release() {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = false;
  }

  std::string_view text_;
  std::size_t hold_;
  std::size_t read_ = 0;  // the bytes handed to the parser
  bool break_added_ = false;  // the line break after a last line without one
  yaml_parser_t parser_;
  yaml_event_t event_;
  bool has_event_ = false;
};

std::string as_text(const yaml_char_t* chars) {
  return chars == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(chars));
}

// The outcome of one reading of the text, and where libyaml's reader
// refused a byte, when that is what ended it.
struct Reading {
  ConfigResult<YamlDocument> result;
  std::optional<std::size_t> refused_at;
};

class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, std::size_t hold) : text_(text), marks_(text), events_(text, hold) {}

  Reading run() {
    int documents = 0;
    bool first_ended = false;
    while (const yaml_event_t* event = events_.next()) {
      switch (event->type) {
        case YAML_STREAM_END_EVENT:
          return {YamlDocument{root_, std::nullopt}, std::nullopt};
        case YAML_DOCUMENT_START_EVENT:
          // The second document is not read: whatever it holds comes after
          // the first document's own problems.
          if (++documents > 1)
            return {YamlDocument{root_, fail("more than one document", marks_(event->start_mark))},
                    std::nullopt};
          break;
        case YAML_DOCUMENT_END_EVENT:
          first_ended = true;
          break;
        case YAML_SCALAR_EVENT:
          scalar(*event);
          break;
        case YAML_ALIAS_EVENT:
          if (!alias(*event)) return {error(), std::nullopt};
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          if (!open(*event)) return {error(), std::nullopt};
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          close();
          break;
        default:
          break;
      }
      if (!is_empty_value(*event)) {
        previous_end_ = event->end_mark;
        previous_quoted_ = event->type == YAML_SCALAR_EVENT &&
                           (event->data.scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
                            event->data.scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE);
      }
    }
    const yaml_parser_t& parser = events_.parser();
    std::optional<std::size_t> refused_at;
    if (parser.error == YAML_READER_ERROR) refused_at = parser.problem_offset;
    ConfigError problem = ConfigError::parse(syntax_message(parser));
    if (first_ended) return {YamlDocument{root_, std::move(problem)}, refused_at};
    return {std::move(problem), refused_at};
  }

 private:
  struct Frame {
    std::shared_ptr<YamlNode> node;
    std::string anchor;  // registered when the collection completes
    YamlNodePtr key;     // mapping: the key awaiting its value
    bool has_anchor = false;
  };

  // libyaml's description of the error that stopped it, "<problem>
  // <context>" (the context, where it gives one, says what it was reading:
  // "while parsing a block mapping"), and the position of the problem. The
  // texts are libyaml's own and hold nothing of the document.
  std::string syntax_message(const yaml_parser_t& parser) {
    std::string description = parser.problem != nullptr ? parser.problem : "invalid YAML";
    if (parser.context != nullptr) description += std::string(" ") + parser.context;
    // A reader error gives the byte offset of what it refused; the other
    // errors give a mark.
    const YamlMark mark = parser.error == YAML_READER_ERROR
                              ? mark_at(text_, std::min(parser.problem_offset, text_.size()))
                              : marks_(parser.problem_mark);
    return description + at(mark);
  }

  // The value of a key with nothing after it, a dash alone, an empty
  // document: a scalar written as nothing at all, without tag or anchor.
  static bool is_empty_value(const yaml_event_t& event) {
    if (event.type != YAML_SCALAR_EVENT) return false;
    const auto& data = event.data.scalar;
    return data.length == 0 && data.style == YAML_PLAIN_SCALAR_STYLE && data.tag == nullptr &&
           data.anchor == nullptr && event.start_mark.index == event.end_mark.index;
  }

  // A node's mark, which the errors about it give, is where it starts: at
  // its tag, at the name of its anchor (one column past the "&"), at the
  // opening quote of a quoted scalar. A block scalar without tag or anchor
  // starts on the line after its indicator, at column 1; an alias is placed
  // at its anchored node. These are the positions configuration errors have
  // always given.
  YamlMark node_mark(const yaml_mark_t& start, bool anchored, bool block_scalar) {
    YamlMark mark = marks_(start);
    const std::size_t at = marks_.offset();
    const char first = at < text_.size() ? text_[at] : '\0';
    if (anchored && first == '&') {
      ++mark.column;  // anchor names are ASCII: a column a byte
    } else if (block_scalar && (first == '|' || first == '>')) {
      mark = YamlMark{mark.line + 1, 1};
    }
    return mark;
  }

  // A plain scalar of no text, with a tag or an anchor or without: the value
  // of a key with nothing after it but its properties.
  static bool is_bare(const yaml_event_t& event) {
    const auto& data = event.data.scalar;
    return data.length == 0 && data.style == YAML_PLAIN_SCALAR_STYLE;
  }

  // An empty value, which has no text to start at, with or without a tag or
  // anchor, is placed where the event before it (not an empty value itself)
  // ended: at the colon after its key (at the closing quote of a quoted
  // key), at the dash of a first sequence entry.
  void scalar(const yaml_event_t& event) {
    const auto& data = event.data.scalar;
    auto node = std::make_shared<YamlNode>();
    node->plain = data.style == YAML_PLAIN_SCALAR_STYLE;
    node->text.assign(reinterpret_cast<const char*>(data.value), data.length);
    node->bytes = data.length;
    node->tag = as_text(data.tag);
    const bool block = data.style == YAML_LITERAL_SCALAR_STYLE || data.style == YAML_FOLDED_SCALAR_STYLE;
    if (is_bare(event)) {
      node->mark = marks_(previous_end_);
      if (previous_quoted_ && node->mark.column > 1) --node->mark.column;
    } else {
      node->mark = node_mark(event.start_mark, data.anchor != nullptr, block);
    }
    if (data.anchor != nullptr) anchors_[as_text(data.anchor)] = node;
    attach(std::move(node));
  }

  bool alias(const yaml_event_t& event) {
    const YamlMark mark = marks_(event.start_mark);
    const auto it = anchors_.find(as_text(event.data.alias.anchor));
    if (it == anchors_.end() || it->second == nullptr)
      return set_error("alias refers to an unknown or unfinished anchor", mark);
    YamlNodePtr target = it->second;
    if (stack_.size() + target->height > config_limits::kMaxNesting)
      return set_error(nesting_message(), mark);
    alias_nodes_ = saturating_add(alias_nodes_, target->weight);
    if (alias_nodes_ > config_limits::kMaxAliasNodes)
      return set_error("alias expansion limit exceeded", mark);
    // Every alias that is read is a full copy of its node's text: a few
    // aliases to a long scalar would cost far more than the text's size.
    alias_bytes_ = saturating_add(alias_bytes_, target->bytes);
    if (alias_bytes_ > config_limits::kMaxAliasBytes) {
      too_large_ = true;
      return set_error("alias expansion larger than " +
                           std::to_string(config_limits::kMaxAliasBytes) + " bytes",
                       mark);
    }
    attach(std::move(target));
    return true;
  }

  bool open(const yaml_event_t& event) {
    const YamlMark mark = marks_(event.start_mark);
    if (stack_.size() + 1 > config_limits::kMaxNesting) return set_error(nesting_message(), mark);
    const bool mapping = event.type == YAML_MAPPING_START_EVENT;
    auto node = std::make_shared<YamlNode>();
    node->kind = mapping ? YamlNodeKind::Mapping : YamlNodeKind::Sequence;
    node->plain = false;
    node->height = 1;
    const yaml_char_t* anchor =
        mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
    node->mark = node_mark(event.start_mark, anchor != nullptr, false);
    node->tag = as_text(mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag);
    Frame frame{node, {}, nullptr, anchor != nullptr};
    if (frame.has_anchor) {
      frame.anchor = as_text(anchor);
      anchors_[frame.anchor] = nullptr;  // an alias to it is refused until it completes
    }
    stack_.push_back(std::move(frame));
    return true;
  }

  void close() {
    if (stack_.empty()) return;
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.has_anchor) anchors_[frame.anchor] = frame.node;
    attach(std::move(frame.node));
  }

  void attach(YamlNodePtr node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return;
    }
    Frame& parent = stack_.back();
    auto& p = *parent.node;
    p.height = std::max<std::uint32_t>(p.height, node->height + 1);
    p.weight = saturating_add(p.weight, node->weight);
    p.bytes = saturating_add(p.bytes, node->bytes);
    if (p.kind == YamlNodeKind::Sequence) {
      p.items.push_back(std::move(node));
    } else if (parent.key == nullptr) {
      parent.key = std::move(node);
    } else {
      p.entries.emplace_back(std::move(parent.key), std::move(node));
      parent.key = nullptr;
    }
  }

  static std::string nesting_message() {
    return "nesting deeper than " + std::to_string(config_limits::kMaxNesting) + " levels";
  }

  bool set_error(std::string description, const YamlMark& mark) {
    error_ = std::move(description) + at(mark);
    return false;
  }
  ConfigError fail(std::string description, const YamlMark& mark) {
    set_error(std::move(description), mark);
    return error();
  }
  // The alias-text bound is one of size, as the text's own: not a problem
  // of YAML syntax.
  ConfigError error() const {
    return too_large_ ? ConfigError::too_large(error_) : ConfigError::parse(error_);
  }

  std::string_view text_;
  MarkCounter marks_;
  EventSource events_;
  std::vector<Frame> stack_;
  std::map<std::string, YamlNodePtr> anchors_;
  YamlNodePtr root_;
  yaml_mark_t previous_end_{};  // where the last event but an empty value ended
  bool previous_quoted_ = false;  // that event was a quoted scalar
  std::uint64_t alias_nodes_ = 0;
  std::uint64_t alias_bytes_ = 0;
  std::string error_;
  bool too_large_ = false;  // error_ is the alias-text bound's
};

}  // namespace

YamlMark mark_at(std::string_view text, std::size_t offset) {
  return mark_at(text, offset, 0, YamlMark{});
}

YamlMark mark_at(std::string_view text, std::size_t offset, std::size_t from, YamlMark mark) {
  std::size_t pos = from == 0 && text.substr(0, 3) == "\xEF\xBB\xBF" && offset >= 3 ? 3 : from;
  while (pos < offset) {
    const char32_t c = next_code_point(text, pos);
    if (c == U'\n' || (c == U'\r' && (pos >= text.size() || text[pos] != '\n'))) {
      ++mark.line;
      mark.column = 1;
    } else if (c != U'\r') {
      ++mark.column;
    }
  }
  return mark;
}

ConfigResult<YamlDocument> parse_yaml_document(std::string_view text) {
  // A NUL is refused where it stands, before the parser reads anything, and
  // so are U+0085, U+2028 and U+2029: libyaml ends lines at them anywhere,
  // comments included, where an editor shows none and YAML 1.2 reads none
  // as a line break. A value that needs one writes it as an escape in
  // double quotes ("\u2028"). The first of them in the text is reported.
  struct Refused {
    std::string_view bytes;
    const char* name;
  };
  static constexpr Refused kRefused[] = {{std::string_view("\0", 1), "NUL"},
                                         {"\xC2\x85", "U+0085"},
                                         {"\xE2\x80\xA8", "U+2028"},
                                         {"\xE2\x80\xA9", "U+2029"}};
  const Refused* first = nullptr;
  std::size_t first_at = text.size();
  for (const Refused& refused : kRefused) {
    const std::size_t found = text.substr(0, first_at).find(refused.bytes);
    if (found == std::string_view::npos) continue;
    first = &refused;
    first_at = found;
  }
  if (first != nullptr)
    return ConfigError::parse("unexpected " + std::string(first->name) + " character" +
                              at(mark_at(text, first_at)));
  // libyaml decodes its input ahead of the parse, in blocks of up to 16 KiB,
  // so a byte its reader refuses (a control character, ill-formed UTF-8)
  // stops it before the events of the text before that byte. When that
  // happens the text is read again with the bytes from the refused one on
  // handed over only once every byte before them has been read: the problems
  // of the text before it, a second document among them, then come first.
  Reading reading = TreeBuilder(text, text.size()).run();
  if (reading.refused_at && *reading.refused_at > 0 && *reading.refused_at < text.size())
    reading = TreeBuilder(text, *reading.refused_at).run();
  return std::move(reading.result);
}

}  // namespace qel
