#pragma once

// The list as JSON Lines: one JSON object per line, each with a "type" —
// "list" (title and time), "folder", "file", "folderEnd" (the folder's
// count and bytes) and "total" — in walk order. docs/list.schema.json
// describes every record.
//
// JSON Lines rather than one document: each record is complete when it is
// written, so an appended run, an aborted run or a full disk leaves every
// line before it readable, and a reader can take the records one at a time
// with memory as flat as the writer's.

#include <string>
#include <string_view>

#include "listmaker/list_output.h"

namespace dirtally {

// text as a JSON string, quotes included. Bytes that are not valid UTF-8
// become U+FFFD. forHtml: "<", ">" and "&" are escaped too, so the string
// can stand inside a <script> element.
void appendJsonString(std::string& out, std::string_view text, bool forHtml = false);
// The bytes in base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

class JsonListOutput : public ListOutput {
  public:
    JsonListOutput(ListFile& file, const ListOptions& options) : file_(file), options_(options) {}

    void beginList(const std::string& title, std::time_t when) override;
    void folderUnreadable(const Status& why) override;
    void beginFolder(const std::string& folder, int depth) override;
    void entry(const ListedEntry& entry) override;
    void endFolder(const std::string& folder, const ListCounts& counts) override;
    void endList(std::uint64_t folders, const ListCounts& counts) override;

  private:
    // "key":"text", and "keyBytes":"base64" when text is not valid UTF-8.
    void appendName(const char* key, std::string_view text);
    void endRecord();

    ListFile& file_;
    const ListOptions& options_;
    std::string line_;
    std::string unreadable_;  // why the folder being written could not be read
};

}  // namespace dirtally
