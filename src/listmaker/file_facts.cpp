#include "listmaker/file_facts.h"

#include "platform/case_mapping.h"

namespace dirtally {

FileFacts factsByName(const std::string& name) {
    FileFacts facts;
    facts.archive = endsWithNoCase(name, "zip");
    facts.shortcut = endsWithNoCase(name, ".url");
    facts.mp3 = endsWithNoCase(name, ".mp3") || endsWithNoCase(name, ".mp2");
    return facts;
}

}  // namespace dirtally
