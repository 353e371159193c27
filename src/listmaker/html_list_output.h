#pragma once

// The list as one self-contained web page: styles, script and the list's
// data in a single file that needs no network and no other file. The data
// is written as it comes, as compact JSON inside a
// <script type="application/json"> element (every "<" escaped, so no name
// or description can close the element), and the page's script builds the
// folder tree, the tables and the search from it in the browser.

#include <string>
#include <string_view>

#include "listmaker/list_output.h"

namespace dirtally {

// text with "&", "<", ">", '"' and "'" as character references; bytes that
// are not valid UTF-8 become U+FFFD.
std::string htmlEscape(std::string_view text);

class HtmlListOutput : public ListOutput {
  public:
    HtmlListOutput(ListFile& file, const ListOptions& options) : file_(file), options_(options) {}

    void beginList(const std::string& title, std::time_t when) override;
    void folderUnreadable(const Status& why) override;
    void beginFolder(const std::string& folder, int depth) override;
    void entry(const ListedEntry& entry) override;
    void endFolder(const std::string& folder, const ListCounts& counts) override;
    void endList(std::uint64_t folders, const ListCounts& counts) override;

  private:
    ListFile& file_;
    const ListOptions& options_;
    std::string chunk_;
    std::string unreadable_;  // why the folder being written could not be read
    bool firstFolder_ = true;
    bool firstEntry_ = true;
};

}  // namespace dirtally
