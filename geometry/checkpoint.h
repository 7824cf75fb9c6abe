// Checkpoints: how a caller abandons a long join, e.g. on Ctrl-C.
//
// Contract: JoinLines calls the calling thread's checkpoint now and then at
// safe points (between chains of the walk, every few thousand points of the
// tolerance's clustering, between the keying and the walk), never from the
// keying's helper threads. A checkpoint that throws abandons the join: all it
// holds is released and the exception reaches JoinLines' caller. Without a
// checkpoint set, a safe point costs one thread-local load.
#pragma once

#include <functional>

namespace geometry {

// Sets `check` as this thread's checkpoint for its lifetime (and restores the
// one before it after).
class ScopedCheckpoint {
 public:
  explicit ScopedCheckpoint(std::function<void()> check);
  ~ScopedCheckpoint();
  ScopedCheckpoint(const ScopedCheckpoint&) = delete;
  ScopedCheckpoint& operator=(const ScopedCheckpoint&) = delete;

 private:
  std::function<void()> check_;
  const std::function<void()>* previous_;
};

namespace detail {

// A safe point: calls this thread's checkpoint, if there is one.
void Checkpoint();

}  // namespace detail
}  // namespace geometry
