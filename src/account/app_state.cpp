/*
 * Implements the lock's guard, which marks the lock broken if an exception unwinds its holder, and
 * the administrator role check.
 */
#include "account/app_state.h"

#include <exception>

#include "account/session.h"

namespace velmar {

WorkspaceLock::Guard::Guard(WorkspaceLock& lock)
    : lock_(&lock), held_(lock.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

WorkspaceLock::Guard::~Guard() {
  // A moved-from guard no longer owns the mutex, so it never marks the lock; comparing counts
  // ignores exceptions already in flight at entry.
  if (held_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) lock_->broken_ = true;
}

Result<WorkspaceLock::Guard> WorkspaceLock::lock() {
  Guard guard(*this);
  if (broken_) return fail(kWorkspaceUnavailable);
  return guard;
}

void WorkspaceLock::mark_broken() {
  std::lock_guard held(mutex_);
  broken_ = true;
}

bool WorkspaceLock::broken() const {
  std::lock_guard held(mutex_);
  return broken_;
}

Status require_administrator(const Account& account) {
  if (account.role != "administrator") return fail(kAdministratorRequired);
  return {};
}

}  // namespace velmar
