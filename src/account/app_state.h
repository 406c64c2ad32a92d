// The application's one piece of shared state and the workspace lock that
// guards it. Every command reaches the AppState only through the lock.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "base/error.h"
#include "db/sqlite.h"

namespace velmar {

struct Account;

struct AppState {
  std::filesystem::path data_dir;  // absolute
  std::string installation_id;     // 64 lowercase hexadecimal digits
  db::Db store;                    // the account store, open for the life of the process
};

inline constexpr const char* kWorkspaceUnavailable = "Workspace is unavailable.";
inline constexpr const char* kAdministratorRequired = "Administrator access is required.";

// A mutex around the AppState with a broken flag. The flag is set when a
// holder is unwound by an exception, or by mark_broken(), and never cleared:
// from then on lock() fails with "Workspace is unavailable.". Not re-entrant.
class WorkspaceLock {
 public:
  explicit WorkspaceLock(AppState state) : state_(std::move(state)) {}

  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    ~Guard();
    AppState& operator*() const { return lock_->state_; }
    AppState* operator->() const { return &lock_->state_; }

   private:
    friend class WorkspaceLock;
    explicit Guard(WorkspaceLock& lock);
    WorkspaceLock* lock_;
    std::unique_lock<std::mutex> held_;
    int exceptions_at_entry_;
  };

  // Waits for the lock without a time limit; "Workspace is unavailable." when
  // it is broken (released again at once).
  Result<Guard> lock();
  void mark_broken();
  bool broken() const;

 private:
  mutable std::mutex mutex_;
  bool broken_ = false;
  AppState state_;
};

inline Result<WorkspaceLock::Guard> lock_workspace(WorkspaceLock& lock) { return lock.lock(); }

// Succeeds when the account's role is exactly "administrator".
Status require_administrator(const Account& account);

}  // namespace velmar
