/*
 * Builds a ZIP archive as a string for tests: libzip writes each item under its UTF-8 name, with
 * its Unix mode in the upper 16 bits of the external attributes, into a temporary file that is
 * then read back. Any libzip failure throws std::runtime_error, and an empty item list yields a
 * hand-built end record.
 */
#include "zip_fixture.h"

#include <zip.h>

#include <stdexcept>

#include "support.h"

namespace velmar::testing {

std::string make_zip(const std::vector<ZipItem>& items) {
  TempDir dir;
  std::string path = (dir.path() / "package.zip").string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const ZipItem& item : items) {
    // A freep of 0 leaves the buffers with the caller. items stays alive until zip_close reads
    // them.
    zip_source_t* source = zip_source_buffer(archive, item.bytes.data(), item.bytes.size(), 0);
    zip_int64_t index = source ? zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    // Mode 0 stores no Unix file type, which the extractor reads as a regular file.
    zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, item.unix_mode << 16);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  if (items.empty()) {
    // libzip writes no file for an empty archive: the end record alone.
    return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  }
  // The temporary folder is removed only after the bytes are read.
  return read_file(path);
}

}  // namespace velmar::testing
