#pragma once

// How the editor shows a description's bytes and turns its text back into
// bytes. The editor breaks lines at CR LF only; every other byte shows as its
// code page 437 glyph, a lone CR as "♪" and a lone LF as "◙", so a text
// loaded and left alone turns back into exactly the bytes it came from.

#include <string>
#include <string_view>
#include <vector>

namespace dirtally {

// The bytes as editor text: UTF-8 with "\n" where the bytes hold CR LF.
std::string editorDisplayText(std::string_view bytes);

// The editor text back as bytes: "\n" becomes CR LF, "♪" a CR, "◙" an LF,
// every other character its code page 437 byte ("?" when it has none).
std::string editorTextBytes(std::string_view text);

// The characters of an editor text that code page 437 cannot hold, the ones
// editorTextBytes writes as "?": each once, in the order they first appear.
std::vector<char32_t> editorTextUnsavable(std::string_view text);

}  // namespace dirtally
