// Error values: the one way every operation in Velmora reports failure.
//
// An Error is empty on success and costs one null pointer then. A failed
// operation returns an Error that carries
//   - its full text (what the user or the log sees),
//   - optionally the cause it wraps ("seite laden: " + cause text),
//   - optionally a typed record (openrouter::Error, brave::Error, ...) that a
//     caller finds anywhere in the chain with As<T>(err).
// Sentinels (errStop, errVisited) are Errors created once; Is(err, sentinel)
// compares by identity, also when the sentinel is wrapped.
//
// Like Go's error, an Error converts to true when it holds a failure:
//     if (Error err = DoSomething(); err) return Wrap("kontext", err);
//
// Errors are immutable after creation and may be copied and read from any
// thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

namespace velmora::base {

class Error {
 public:
  // The empty error: success.
  Error() = default;

  // A new failure with the given text and no cause.
  static Error New(std::string text);

  // A failure whose text is "context: <cause text>" and that wraps cause.
  // Wrapping an empty cause gives a failure with the text "context: <nil>"
  // rather than success, so a bug never turns into a silent success.
  static Error Wrap(std::string_view context, const Error& cause);

  // A failure with a fully formed text that still wraps cause (for texts where
  // the cause is not at the end, e.g. "HTTP 500: ...; rohausgabe: ...").
  static Error WithCause(std::string text, const Error& cause);

  // A failure carrying a typed record; text is what Text() returns.
  template <class T>
  static Error Typed(T record, std::string text) {
    Error e = New(std::move(text));
    auto node = std::const_pointer_cast<Node>(e.node_);
    node->record = std::make_shared<T>(std::move(record));
    node->record_type = typeid(T);
    return e;
  }

  bool ok() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  // The full text; empty for success.
  const std::string& Text() const;

  // The wrapped cause, or the empty error.
  Error Cause() const;

  // Typed record of this node only (not the chain); nullptr when absent.
  template <class T>
  const T* Record() const {
    if (!node_ || !node_->record || node_->record_type != typeid(T)) return nullptr;
    return static_cast<const T*>(node_->record.get());
  }

  // True when both are the very same error value (identity, not text).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    std::shared_ptr<const void> record;
    std::type_index record_type = typeid(void);
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// The first typed record of kind T anywhere in err's chain, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (Error e = err; e; e = e.Cause()) {
    if (const T* r = e.Record<T>()) return r;
  }
  return nullptr;
}

// True when sentinel is err itself or anywhere in its chain of causes.
bool Is(const Error& err, const Error& sentinel);

}  // namespace velmora::base
