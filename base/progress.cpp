/*
 * Forwards byte counts from the outermost active scope to the installed display; the scopes share
 * one plain counter of open scopes.
 */
#include "base/progress.h"

namespace {

progress_display installed;
int open_scopes = 0;  // scopes alive, reporting or not

}  // namespace

void set_progress_display(const progress_display &display) {
  installed = display;
}

progress_scope::progress_scope(int64_t total) {
  // Tested before the increment below, so the outermost scope sees 0.
  active_ = open_scopes == 0 && total > PROGRESS_MIN_BYTES && installed.begin && installed.update &&
            installed.end;
  ++open_scopes;
  if (active_) {
    installed.begin(total);
  }
}

progress_scope::~progress_scope() {
  --open_scopes;
  if (active_) {
    installed.end();
  }
}

void progress_scope::add(uint64_t n) {
  done_ += int64_t(n);
  if (active_) {
    installed.update(done_);
  }
}
