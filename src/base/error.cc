/*
 * Builds chains of shared nodes and searches them: New and WithCause allocate a node, Wrap goes
 * through WithCause, and Is follows the links with Cause().
 */
#include "base/error.h"

namespace velmora::base {

namespace {
// Text() returns a reference, so success needs a string that outlives the call.
const std::string kEmpty;
}

Error Error::New(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  return Error(std::move(n));
}

Error Error::Wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause ? cause.Text() : std::string("<nil>");
  return WithCause(std::move(text), cause);
}

Error Error::WithCause(std::string text, const Error& cause) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  n->cause = cause.node_;
  return Error(std::move(n));
}

const std::string& Error::Text() const { return node_ ? node_->text : kEmpty; }

Error Error::Cause() const { return node_ ? Error(node_->cause) : Error(); }

bool Is(const Error& err, const Error& sentinel) {
  // An empty sentinel has no node to look for; it matches success only.
  if (!sentinel) return !err;
  for (Error e = err; e; e = e.Cause()) {
    if (e.SameAs(sentinel)) return true;
  }
  return false;
}

}  // namespace velmora::base
