#include "sales/csv_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "base/text.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "sales/calendar.h"
#include "sales/readers.h"

namespace velmar::sales {
namespace {

const CsvKind kKinds[] = {
    {"lead", "leads", "leads", {"name", "company_name", "email", "phone", "source", "status", "owner", "notes"}},
    {"contact",
     "contacts",
     "contacts",
     {"name", "email", "phone", "address", "job_title", "preferred_contact", "owner", "notes", "tags", "company_name"}},
    {"company", "companies", "companies", {"name", "email", "phone", "owner", "notes", "tags"}},
};

std::string string_or_empty(const json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
 public:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  Status close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(os_error_text(errno));
    return {};
  }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
  int fd_;
};

}  // namespace

Result<const CsvKind*> csv_kind(std::string_view kind) {
  for (const CsvKind& k : kKinds)
    if (k.kind == kind) return &k;
  return fail("Choose a supported CSV record type.");
}

std::string csv_default_file_name(const CsvKind& kind) {
  return "VelmarCRM-" + std::string(kind.word) + "-" + local_today("%Y%m%d") + ".csv";
}

Status check_csv_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "csv") return fail("Choose a .csv file.");
  return {};
}

std::string csv_cell(std::string_view text) {
  std::string cell = "\"";
  std::string_view rest = trim_white_space(text);
  if (!rest.empty() && (rest[0] == '=' || rest[0] == '+' || rest[0] == '-' || rest[0] == '@' || rest[0] == '\''))
    cell += '\'';
  for (char c : text) {
    if (c == '"') cell += '"';
    cell += c;
  }
  cell += '"';
  return cell;
}

Result<std::string> csv_file_text(const CsvKind& kind, const json& snapshot) {
  auto table = snapshot.is_object() ? snapshot.find(kind.table) : snapshot.end();
  if (!snapshot.is_object() || table == snapshot.end() || !table->is_array()) return fail("Records unavailable.");

  // A contact's company by id: the first company of that id in the snapshot.
  std::unordered_map<std::int64_t, std::string> company_names;
  if (kind.kind == "contact") {
    const json& companies = member(snapshot, "companies");
    if (companies.is_array())
      for (const json& company : companies)
        if (auto id = json_int64(member(company, "id")))
          company_names.try_emplace(*id, string_or_empty(member(company, "name")));
  }

  std::string text;
  for (std::size_t i = 0; i < kind.columns.size(); ++i) {
    if (i) text += ',';
    text += kind.columns[i];
  }
  text += "\r\n";
  for (const json& record : *table) {
    for (std::size_t i = 0; i < kind.columns.size(); ++i) {
      if (i) text += ',';
      std::string value;
      if (kind.kind == "contact" && kind.columns[i] == "company_name") {
        if (auto company = json_int64(member(record, "company"))) {
          auto found = company_names.find(*company);
          if (found != company_names.end()) value = found->second;
        }
      } else {
        value = string_or_empty(member(record, kind.columns[i]));
      }
      text += csv_cell(value);
    }
    text += "\r\n";
  }
  return text;
}

Status replace_file(const std::filesystem::path& path, std::string_view text) {
  // A file that may not be written stays as it is and refuses the export, as
  // writing it in place would; the rename below would replace it regardless.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  // A short name of its own, so that a target name near the length limit still fits.
  std::filesystem::path temp = folder / (".velmar-" + uuid_v4() + ".tmp");
  // A replaced file keeps its permissions. Its replacement starts private, so
  // that nobody can open it under the default mode before it takes the
  // target's (a descriptor opened then would read the records written later).
  struct stat existing;
  bool replacing = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
  if (fd < 0) return fail(os_error_text(errno));
  TempFile file(temp, fd);
  if (replacing) ::fchmod(file.fd(), existing.st_mode & 07777);
  for (std::size_t written = 0; written < text.size();) {
    ssize_t n = ::write(file.fd(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(file.fd()) != 0) return fail(os_error_text(errno));
  TRY(file.close());
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
  file.release();
  // Make the rename itself durable; a failure here leaves a complete file.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace velmar::sales
