#pragma once
// Git's conversion of work-tree bytes into the form it stores for a path, as
// far as Git itself does it: working-tree-encoding, then line endings and
// ident. Filter drivers (clean commands, process drivers, Git LFS) are the
// resolver's: they are outside programs.

#include <string>
#include <string_view>

#include "git/attributes.hpp"
#include "git/repository.hpp"

namespace git {

// The `working-tree-encoding` step alone: the bytes re-encoded into UTF-8
// when the attribute names another encoding. Errors when the bytes are not
// text in that encoding or break its byte-order-mark rule, as Git refuses them.
Result<std::string> encode_to_git(const Repository& repo, const std::string& path, std::string bytes);
// The same through a pass's attribute reader: a one-off lookup reads the
// index for its rule files every time.
Result<std::string> encode_to_git(const Repository& repo, const std::string& path, std::string bytes,
                                  AttributeReader& attributes);

// Whether `enc` names UTF-8 as Git compares encoding names (case aside,
// "UTF8" the same as "UTF-8"): content in it is not re-encoded.
bool names_utf8(std::string_view enc);
// Git refuses content in `enc` whose first bytes `start` carry a byte-order
// mark where the encoding names the byte order, or lack one where it does not.
Result<void> check_byte_order_mark(std::string_view enc, std::string_view start);

// The whole conversion. Errors when a step fails (callers then keep the
// bytes as they are).
Result<std::string> convert_to_stored_form(const Repository& repo, const std::string& path, std::string bytes);
Result<std::string> convert_to_stored_form(const Repository& repo, const std::string& path, std::string bytes,
                                           AttributeReader& attributes);

// Whether `core.autocrlf` leaves the line endings of files no attribute
// marks as text alone: unset, or a word Git reads as false. A key written
// without a value means true, and a value this does not know counts as
// converting.
bool autocrlf_off(const Repository& repo);
// Whether Git keeps the bytes of `path` as they are on their way into the
// object database and back out to the work tree, whatever they hold: with
// `autocrlf_off` (asked once by the caller), no converting attribute is set
// for the path (filter, text, eol, crlf, ident, working-tree-encoding). A
// lookup that fails counts as converting.
bool keeps_bytes(const Repository& repo, const std::string& path, bool autocrlf_off, AttributeReader& attributes);
// The same, leaving the `filter` attribute out: for a caller that has found
// the path's filter driver to be no filter at all.
bool keeps_bytes_beside_filter(const Repository& repo, const std::string& path, bool autocrlf_off,
                               AttributeReader& attributes);
// The part of that known without any attribute lookup: `autocrlf_off` and no
// rule file reaching the path. False where only lookups could tell.
bool keeps_bytes_unreached(const Repository& repo, const std::string& path, bool autocrlf_off,
                           AttributeReader& attributes);

}  // namespace git
