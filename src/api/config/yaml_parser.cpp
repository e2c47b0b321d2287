#include "api/config/yaml_parser.h"

#include <libfyaml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/config/config_limits.h"
#include "core/text/unicode_text.h"

namespace qel {
namespace {

// libfyaml does not survive a failed allocation: it writes through the null
// pointer it got back, or stops and reports a syntax error that is not in the
// text. So before each of its steps the memory that step may need is asked of
// the C allocator and handed straight back, where the library's next
// requests find it; when it cannot be had the load fails with
// std::bad_alloc before the library runs. The bounds were measured with an
// allocation-counting malloc over documents of every shape up to the size
// limit, with room to spare:
// - Setting up and reading one event take about 5 KiB; a level of nesting
//   keeps about 1.3 KiB more.
// - The directives before a document take about 10 times their text, in the
//   step that reads them.
// - The text of a scalar, anchor or tag that is not a plain slice of the
//   input takes up to about 18 times the token's length; a tag also takes
//   the prefix of its directive.
constexpr std::size_t kStepRoom = std::size_t{16} << 10;
constexpr std::size_t kRoomPerByte = 24;

std::size_t room_for(std::size_t base, std::size_t text_bytes) {
  if (text_bytes > (std::numeric_limits<std::size_t>::max() - base) / kRoomPerByte)
    throw std::bad_alloc();
  return base + text_bytes * kRoomPerByte;
}

void make_room_for_library(std::size_t bytes) {
  void* room = std::malloc(bytes);
  if (room == nullptr) throw std::bad_alloc();
  std::free(room);
}

// Diagnostics of the parser go here instead of stderr; only the first error
// line is kept, and only its position and description are used, never the
// echoed source line (which may hold interpolated secrets).
struct DiagCapture {
  std::string first_error;
  bool out_of_memory = false;  // the line could not be kept
};

// Called by the parser: nothing may be thrown through it.
void capture_diag(struct fy_diag*, void* user, const char* buf, size_t len) noexcept {
  auto* capture = static_cast<DiagCapture*>(user);
  if (!capture->first_error.empty() || buf == nullptr) return;
  std::string_view chunk(buf, len);
  if (chunk.find(": error: ") == std::string_view::npos) return;
  try {
    capture->first_error.assign(chunk);
  } catch (const std::bad_alloc&) {
    capture->out_of_memory = true;
  }
}

// Turns "<source>:L:C: error: description\n" into "description at line L
// column C"; nullopt when the line does not have that shape.
std::optional<std::string> syntax_message(std::string_view diag) {
  const std::size_t at = diag.find(": error: ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view description = diag.substr(at + 9);
  if (const auto nl = description.find('\n'); nl != std::string_view::npos)
    description = description.substr(0, nl);
  std::string_view head = diag.substr(0, at);
  const std::size_t c_colon = head.rfind(':');
  if (c_colon == std::string_view::npos) return std::nullopt;
  const std::size_t l_colon = head.rfind(':', c_colon - (c_colon > 0 ? 1 : 0));
  if (l_colon == std::string_view::npos || l_colon >= c_colon) return std::nullopt;
  unsigned line = 0, column = 0;
  const std::string_view l = head.substr(l_colon + 1, c_colon - l_colon - 1);
  const std::string_view c = head.substr(c_colon + 1);
  if (std::from_chars(l.data(), l.data() + l.size(), line).ec != std::errc{} ||
      std::from_chars(c.data(), c.data() + c.size(), column).ec != std::errc{})
    return std::nullopt;
  return std::string(description) + " at line " + std::to_string(line) + " column " +
         std::to_string(column);
}

std::string at(const YamlMark& mark) {
  return " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
}

// The length of a token in the input.
std::size_t token_span(struct fy_token* token) {
  const struct fy_mark* start = fy_token_start_mark(token);
  const struct fy_mark* end = fy_token_end_mark(token);
  if (start == nullptr || end == nullptr || start->input_pos > end->input_pos) return 0;
  return end->input_pos - start->input_pos;
}

// `text` is the whole document: a tag's text holds the prefix of a directive
// somewhere in it.
std::string token_text(struct fy_token* token, std::string_view text) {
  if (token == nullptr) return {};
  // The text of a short token fits in the room made for the step that read
  // it, of which little has been taken since.
  const std::size_t span = fy_token_get_type(token) == FYTT_TAG ? text.size() : token_span(token);
  if (span > kStepRoom / 2 / kRoomPerByte) make_room_for_library(room_for(kStepRoom, span));
  size_t len = 0;
  errno = 0;
  const char* chars = fy_token_get_text(token, &len);
  // A text the library could not allocate comes back null, or in libfyaml
  // 0.7 as an empty text with errno ENOMEM for a token whose text is not
  // empty. errno means nothing beside a whole text, an empty one included: a
  // call that succeeded may leave ENOMEM behind (glibc's malloc does when the
  // heap cannot grow and it maps the block instead), and the library
  // allocates the empty text of a block scalar. Null has no other cause.
  if (chars == nullptr) throw std::bad_alloc();
  if (len == 0 && errno == ENOMEM && fy_token_get_text_length(token) != 0) throw std::bad_alloc();
  return std::string(chars, len);
}

// The content of a single-quoted scalar from its source text (the quotes
// excluded): "''" stands for one quote, and line breaks fold as in every flow
// scalar. Used instead of the parser's own text for scalars holding "''",
// whose decoding in libfyaml 0.7 leaks memory when such escapes follow each
// other.
std::string decode_single_quoted(std::string_view raw) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\n' && raw[i] != '\r') continue;
    lines.push_back(raw.substr(start, i - start));
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(raw.substr(start));

  const auto is_white = [](char c) { return c == ' ' || c == '\t'; };
  const auto trimmed = [&](std::string_view line, bool leading, bool trailing) {
    while (leading && !line.empty() && is_white(line.front())) line.remove_prefix(1);
    while (trailing && !line.empty() && is_white(line.back())) line.remove_suffix(1);
    return line;
  };

  const std::size_t last = lines.size() - 1;
  std::string folded(trimmed(lines[0], false, last > 0));
  std::size_t empty_lines = 0;
  for (std::size_t i = 1; i <= last; ++i) {
    const std::string_view line = trimmed(lines[i], true, i < last);
    if (line.empty() && i < last) {
      ++empty_lines;
      continue;
    }
    folded += empty_lines == 0 ? std::string(" ") : std::string(empty_lines, '\n');
    empty_lines = 0;
    folded += line;
  }

  std::string text;
  text.reserve(folded.size());
  for (std::size_t i = 0; i < folded.size(); ++i) {
    text += folded[i];
    if (folded[i] == '\'' && i + 1 < folded.size() && folded[i + 1] == '\'') ++i;
  }
  return text;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// Owns the parser and its diagnostics, and frees each event after use.
class EventSource {
 public:
  // Throws std::bad_alloc when the reader cannot be set up.
  explicit EventSource(std::string_view text) : text_(text) {
    make_room_for_library(kStepRoom);
    struct fy_diag_cfg diag_cfg;
    fy_diag_cfg_default(&diag_cfg);
    diag_cfg.fp = nullptr;
    diag_cfg.output_fn = capture_diag;
    diag_cfg.user = &capture_;
    diag_cfg.colorize = false;
    diag_ = fy_diag_create(&diag_cfg);
    if (diag_ == nullptr) throw std::bad_alloc();
    // Errors are collected rather than printed: printing echoes the source
    // line around the error, and libfyaml 0.7 can read freed memory while
    // doing so for some malformed flow scalars.
    fy_diag_set_collect_errors(diag_, true);

    struct fy_parse_cfg cfg {};
    // The depth bound of this reader is enforced below, through aliases too.
    cfg.flags = static_cast<enum fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DISABLE_DEPTH_LIMIT |
                                                     FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE |
                                                     FYPCF_ALLOW_DUPLICATE_KEYS);
    cfg.diag = diag_;
    parser_ = fy_parser_create(&cfg);
    if (parser_ == nullptr || fy_parser_set_string(parser_, text.data(), text.size()) != 0) {
      if (parser_ != nullptr) fy_parser_destroy(parser_);
      fy_diag_destroy(diag_);
      throw std::bad_alloc();
    }
  }
  ~EventSource() {
    release();
    if (parser_ != nullptr) fy_parser_destroy(parser_);
    if (diag_ != nullptr) fy_diag_destroy(diag_);
  }
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  // The next event, or null at the end of the stream or after an error in
  // the text; throws std::bad_alloc when the parser stopped for want of
  // memory, which it answers as a null with no error reported.
  struct fy_event* next() {
    release();
    // The step that starts a document also reads the directives before it,
    // anywhere in the rest of the text.
    make_room_for_library(document_may_start_ ? room_for(kStepRoom, text_.size() - read_)
                                              : kStepRoom);
    errno = 0;
    event_ = fy_parser_parse(parser_);
    const bool enomem = errno == ENOMEM;
    if (capture_.out_of_memory) throw std::bad_alloc();
    if (event_ == nullptr) {
      // What the parser answered comes first: past the stream's end a null
      // is the answer, and after an error it reported, that error is. errno
      // means nothing beside them: a call whose allocations all succeeded may
      // leave ENOMEM behind (glibc's malloc does when the heap cannot grow
      // and it maps the block instead). A null the parser gives no reason
      // for is an allocation it could not make.
      if (ended_ || error_reported()) return nullptr;
      if (enomem || !failed()) throw std::bad_alloc();
      return nullptr;
    }
    switch (event_->type) {
      case FYET_DOCUMENT_START:
        document_may_start_ = false;
        break;
      case FYET_DOCUMENT_END:
        document_may_start_ = true;
        if (const struct fy_mark* end = fy_event_end_mark(event_))
          read_ = std::min(end->input_pos, text_.size());
        break;
      case FYET_STREAM_END:
        ended_ = true;
        break;
      default:
        break;
    }
    return event_;
  }

  bool failed() const { return fy_parser_get_stream_error(parser_); }
  // The first collected error as "<source>:L:C: error: description", the
  // shape libfyaml prints (its collected positions already count from 1).
  std::string first_error() const {
    if (!capture_.first_error.empty()) return capture_.first_error;
    const struct fy_diag_error* err = first_collected();
    if (err == nullptr) return {};
    return "<input>:" + std::to_string(err->line) + ":" + std::to_string(err->column) +
           ": error: " + err->msg;
  }

 private:
  void release() {
    if (event_ != nullptr) fy_parser_event_free(parser_, event_);
    event_ = nullptr;
  }

  const struct fy_diag_error* first_collected() const {
    void* iter = nullptr;
    const struct fy_diag_error* err = fy_diag_errors_iterate(diag_, &iter);
    return err != nullptr && err->msg != nullptr ? err : nullptr;
  }

  // Whether the parser has reported an error in the text; allocates nothing.
  bool error_reported() const {
    return !capture_.first_error.empty() || first_collected() != nullptr;
  }

  std::string_view text_;
  std::size_t read_ = 0;  // the text before it has been read
  bool document_may_start_ = true;
  DiagCapture capture_;
  struct fy_diag* diag_ = nullptr;
  struct fy_parser* parser_ = nullptr;
  struct fy_event* event_ = nullptr;
  bool ended_ = false;  // the end of the stream was read
};

class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view text) : text_(text), events_(text) {}

  ConfigResult<YamlDocument> run() {
    int documents = 0;
    bool first_ended = false;
    while (struct fy_event* event = events_.next()) {
      const YamlMark mark = mark_of(event);
      switch (event->type) {
        case FYET_DOCUMENT_START:
          // The second document is not read: whatever it holds comes after
          // the first document's own problems.
          if (++documents > 1) return YamlDocument{root_, fail("more than one document", mark)};
          break;
        case FYET_DOCUMENT_END:
          first_ended = true;
          break;
        case FYET_SCALAR:
          if (!scalar(event, mark)) return error();
          break;
        case FYET_ALIAS:
          if (!alias(event, mark)) return error();
          break;
        case FYET_SEQUENCE_START:
        case FYET_MAPPING_START:
          if (!open(event, mark)) return error();
          break;
        case FYET_SEQUENCE_END:
        case FYET_MAPPING_END:
          if (!close()) return error();
          break;
        default:
          break;
      }
    }
    if (events_.failed()) {
      auto message = syntax_message(events_.first_error());
      ConfigError problem = message ? ConfigError::parse(*message) : fail("invalid YAML", last_mark_);
      if (first_ended) return YamlDocument{root_, std::move(problem)};
      return problem;
    }
    return YamlDocument{root_, std::nullopt};
  }

 private:
  struct Frame {
    std::shared_ptr<YamlNode> node;
    std::string anchor;  // registered when the collection completes
    YamlNodePtr key;     // mapping: the key awaiting its value
    bool has_anchor = false;
  };

  // A node starts at its anchor or tag when it has them.
  static YamlMark earliest(YamlMark mark, struct fy_token* anchor, struct fy_token* tag) {
    for (struct fy_token* token : {anchor, tag}) {
      const struct fy_mark* start = token != nullptr ? fy_token_start_mark(token) : nullptr;
      if (start == nullptr) continue;
      const YamlMark m{static_cast<std::uint32_t>(start->line) + 1,
                       static_cast<std::uint32_t>(start->column) + 1};
      if (m.line < mark.line || (m.line == mark.line && m.column < mark.column)) mark = m;
    }
    return mark;
  }

  YamlMark mark_of(struct fy_event* event) {
    // Tokenless events (an empty value) sit where the previous token ended.
    if (const struct fy_mark* start = fy_event_start_mark(event)) {
      last_mark_ = {static_cast<std::uint32_t>(start->line) + 1,
                    static_cast<std::uint32_t>(start->column) + 1};
      YamlMark here = last_mark_;
      if (const struct fy_mark* end = fy_event_end_mark(event))
        last_mark_ = {static_cast<std::uint32_t>(end->line) + 1,
                      static_cast<std::uint32_t>(end->column) + 1};
      return here;
    }
    return last_mark_;
  }

  bool scalar(struct fy_event* event, const YamlMark& mark) {
    auto node = std::make_shared<YamlNode>();
    struct fy_token* value = event->scalar.value;
    const enum fy_scalar_style style = value == nullptr ? FYSS_PLAIN : fy_token_scalar_style(value);
    node->plain = style == FYSS_PLAIN;
    node->text = style == FYSS_SINGLE_QUOTED ? single_quoted_text(value) : text_of(value);
    node->tag = text_of(event->scalar.tag);
    node->mark = mark;
    // The token of a quoted scalar starts after its opening quote.
    if ((style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED) && node->mark.column > 1)
      --node->mark.column;
    node->mark = earliest(node->mark, event->scalar.anchor, event->scalar.tag);
    if (event->scalar.anchor != nullptr) anchors_[text_of(event->scalar.anchor)] = node;
    return attach(std::move(node));
  }

  std::string single_quoted_text(struct fy_token* token) const {
    const struct fy_mark* start = fy_token_start_mark(token);
    const struct fy_mark* end = fy_token_end_mark(token);
    if (start == nullptr || end == nullptr || start->input_pos > end->input_pos ||
        end->input_pos > text_.size())
      return text_of(token);
    const std::string_view raw = text_.substr(start->input_pos, end->input_pos - start->input_pos);
    if (raw.find("\'\'") == std::string_view::npos) return text_of(token);
    return decode_single_quoted(raw);
  }

  bool alias(struct fy_event* event, YamlMark mark) {
    if (mark.column > 1) --mark.column;  // the token starts after the "*"
    const auto it = anchors_.find(text_of(event->alias.anchor));
    if (it == anchors_.end() || it->second == nullptr)
      return set_error("alias refers to an unknown or unfinished anchor", mark);
    YamlNodePtr target = it->second;
    if (stack_.size() + target->height > config_limits::kMaxNesting)
      return set_error(nesting_message(), mark);
    alias_nodes_ = saturating_add(alias_nodes_, target->weight);
    if (alias_nodes_ > config_limits::kMaxAliasNodes)
      return set_error("alias expansion limit exceeded", mark);
    return attach(std::move(target));
  }

  bool open(struct fy_event* event, const YamlMark& mark) {
    if (stack_.size() + 1 > config_limits::kMaxNesting) return set_error(nesting_message(), mark);
    const bool mapping = event->type == FYET_MAPPING_START;
    auto node = std::make_shared<YamlNode>();
    node->kind = mapping ? YamlNodeKind::Mapping : YamlNodeKind::Sequence;
    node->plain = false;
    node->height = 1;
    struct fy_token* anchor = mapping ? event->mapping_start.anchor : event->sequence_start.anchor;
    struct fy_token* tag = mapping ? event->mapping_start.tag : event->sequence_start.tag;
    node->mark = earliest(mark, anchor, tag);
    node->tag = text_of(tag);
    Frame frame{node, {}, nullptr, anchor != nullptr};
    if (frame.has_anchor) {
      frame.anchor = text_of(anchor);
      anchors_[frame.anchor] = nullptr;  // an alias to it is refused until it completes
    }
    stack_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    if (stack_.empty()) return true;
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.has_anchor) anchors_[frame.anchor] = frame.node;
    return attach(std::move(frame.node));
  }

  bool attach(YamlNodePtr node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return true;
    }
    Frame& parent = stack_.back();
    auto& p = *parent.node;
    p.height = std::max<std::uint32_t>(p.height, node->height + 1);
    p.weight = saturating_add(p.weight, node->weight);
    if (p.kind == YamlNodeKind::Sequence) {
      p.items.push_back(std::move(node));
    } else if (parent.key == nullptr) {
      parent.key = std::move(node);
    } else {
      p.entries.emplace_back(std::move(parent.key), std::move(node));
      parent.key = nullptr;
    }
    return true;
  }

  std::string text_of(struct fy_token* token) const { return token_text(token, text_); }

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
  ConfigError error() const { return ConfigError::parse(error_); }

  std::string_view text_;
  EventSource events_;
  std::vector<Frame> stack_;
  std::map<std::string, YamlNodePtr> anchors_;
  YamlNodePtr root_;
  YamlMark last_mark_;
  std::uint64_t alias_nodes_ = 0;
  std::string error_;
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
  // The parser takes a NUL for the end of its input and would read the text
  // before it as the whole document.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return ConfigError::parse("unexpected NUL character" + at(mark_at(text, nul)));
  return TreeBuilder(text).run();
}

}  // namespace qel
