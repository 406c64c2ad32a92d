/*
 * Reads the one installer out of an in-memory ZIP package with libzip. The archive is opened
 * straight from the caller's buffer. Its single entry is then checked for name, file type,
 * encryption and size before anything is read. The entry is read whole into a string, and its
 * checksum is checked by reading to the end.
 */
#include "platform/zip_package.h"

#include <sys/stat.h>
#include <zip.h>

#include <fmt/format.h>
#include <memory>

namespace velmar {
namespace {

struct ArchiveCloser {
  // zip_discard closes the archive without writing anything back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool unsafe_name(std::string_view name) {
  return name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
         name.find("..") != std::string_view::npos;
}

}  // namespace

Result<std::string> extract_installer(std::string_view package, std::uint64_t max_size) {
  zip_error_t error;
  zip_error_init(&error);
  // The last but one argument is 0, so libzip does not take ownership of `package`. The buffer is
  // only borrowed and must outlive the archive, which ends with this function.
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(fmt::format("The update package could not be read: {}.", text));
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // When the open fails, the source still belongs to the caller and is freed here.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(fmt::format("The update package is not a valid ZIP archive: {}.", text));
  }
  zip_error_fini(&error);

  if (zip_get_num_entries(archive.get(), 0) != 1) return fail("The update package must hold exactly one installer.");
  // The name is taken as the bytes stored in the archive, without any conversion of its encoding.
  const char* name = zip_get_name(archive.get(), 0, ZIP_FL_ENC_RAW);
  if (name == nullptr || unsafe_name(name)) return fail("The installer in the update package has an unsafe name.");

  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive.get(), 0, 0, &system, &attributes) != 0)
    return fail("The update package could not be read.");
  if (system == ZIP_OPSYS_UNIX) {
    // For Unix archives, the upper 16 bits of the external attributes hold the file mode. A
    // symbolic link (0120777), for example, is refused. A mode with no type bits set is accepted.
    mode_t mode = attributes >> 16;
    if ((mode & S_IFMT) != 0 && !S_ISREG(mode))
      return fail("The installer in the update package is not a regular file.");
  }

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive.get(), 0, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
    return fail("The update package could not be read.");
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
    return fail("The installer in the update package is encrypted.");
  // The size is checked before the buffer is allocated, so an oversized entry is never read into
  // memory.
  if (stat.size > max_size) return fail("The installer in the update package is too large.");

  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), 0, 0));
  if (!file) return fail(fmt::format("The update package could not be read: {}.", zip_strerror(archive.get())));
  std::string bytes(stat.size, '\0');
  zip_uint64_t done = 0;
  while (done < stat.size) {
    zip_int64_t n = zip_fread(file.get(), bytes.data() + done, stat.size - done);
    if (n < 0) return fail(fmt::format("The update package could not be read: {}.", zip_file_strerror(file.get())));
    // A read of zero bytes before `stat.size` leaves `done` short, and the check below reports
    // that.
    if (n == 0) break;
    done += static_cast<zip_uint64_t>(n);
  }
  // Reading to the end checks the CRC; a short entry is damaged.
  char extra;
  // A further one-byte read must find the end of the entry.
  if (done != stat.size || zip_fread(file.get(), &extra, 1) != 0)
    return fail("The update package could not be read: the installer is damaged.");
  return bytes;
}

}  // namespace velmar
