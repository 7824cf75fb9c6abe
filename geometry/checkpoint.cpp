/*
 * Keeps a per-thread pointer to the innermost scope's callback, each scope saving the one before.
 */
#include "geometry/checkpoint.h"

#include <utility>

namespace geometry {
namespace {

thread_local const std::function<void()>* current = nullptr;

}  // namespace

ScopedCheckpoint::ScopedCheckpoint(std::function<void()> check)
    : check_(std::move(check)), previous_(current) {
  current = &check_;
}

ScopedCheckpoint::~ScopedCheckpoint() {
  // Scopes must end in reverse order, or current could point at a destroyed callback.
  current = previous_;
}

namespace detail {

void Checkpoint() {
  if (current != nullptr) (*current)();
}

}  // namespace detail
}  // namespace geometry
