#include "git/hash.hpp"

#include <cstring>

#include "git/error.hpp"
#include "git/repository.hpp"

namespace git {

std::string to_hex(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return std::string(buf, GIT_OID_HEXSZ);
}

RawOid to_raw(const git_oid& oid) {
  RawOid raw;
  std::memcpy(raw.data(), oid.id, raw.size());
  return raw;
}

std::string to_hex(const RawOid& raw) {
  git_oid oid;
  git_oid_fromraw(&oid, raw.data());
  return to_hex(oid);
}

Result<RawOid> hash_blob(std::string_view bytes) {
  ensure_library();
  git_oid oid;
  if (git_odb_hash(&oid, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) != 0) return library_error("hash-object");
  return to_raw(oid);
}

}  // namespace git
