// CSV export: the file text of leads, contacts or companies from a workspace
// snapshot (UTF-8 without BOM, CR LF after every line, every cell quoted,
// formula-like cells guarded), and its safe replacement of the target file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace velmar::sales {

struct CsvKind {
  std::string_view kind;   // "lead", "contact" or "company"
  std::string_view table;  // the snapshot member
  std::string_view word;   // in the default file name
  std::vector<std::string_view> columns;
};

// The kind's table and columns; "Choose a supported CSV record type." for
// any other text.
Result<const CsvKind*> csv_kind(std::string_view kind);

// "VelmarCRM-<word>-<local date %Y%m%d>.csv".
std::string csv_default_file_name(const CsvKind& kind);

// Succeeds when the file name's extension is exactly "csv", else "Choose a .csv file.".
Status check_csv_extension(const std::filesystem::path& path);

// One cell: an apostrophe before a text whose first non-blank character is
// =, +, -, @ or an apostrophe; double quotes doubled; the whole quoted.
std::string csv_cell(std::string_view text);

// The whole file text for `kind` from a workspace snapshot.
Result<std::string> csv_file_text(const CsvKind& kind, const json& snapshot);

// Replaces `path` with `text` without ever leaving a damaged file: writes a
// temporary file in the same folder, flushes it to disk and renames it over
// the target; on failure the temporary file is removed and the target is as
// before. Errors carry the operating system's text.
Status replace_file(const std::filesystem::path& path, std::string_view text);

}  // namespace velmar::sales
