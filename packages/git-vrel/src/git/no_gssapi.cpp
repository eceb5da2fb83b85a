// libgit2 as Debian builds it offers Kerberos ("Negotiate") authentication
// for HTTP remotes through GSSAPI, and its archive refers to these functions
// even though git-vrel opens no connection. Debian ships GSSAPI only as a
// shared library, which would bring six more libraries into every start, so
// the program defines the functions libgit2 names and each reports failure:
// asked for its mechanisms, GSSAPI has none, and libgit2 offers no Negotiate
// authentication.
#include <cstdint>

extern "C" {

using OM_uint32 = std::uint32_t;
struct gss_OID_desc_struct {
  OM_uint32 length;
  void* elements;
};

namespace {

// GSS_S_FAILURE: a routine error with no more specific code.
constexpr OM_uint32 kFailure = 13u << 16;

OM_uint32 fail(OM_uint32* minor) {
  if (minor) *minor = 0;
  return kFailure;
}

OM_uint32 done(OM_uint32* minor) {
  if (minor) *minor = 0;
  return 0;
}

// 1.2.840.113554.1.2.1.4, the name type a host-based service name has.
gss_OID_desc_struct host_based_service{10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04")};

}  // namespace

gss_OID_desc_struct* GSS_C_NT_HOSTBASED_SERVICE = &host_based_service;

OM_uint32 gss_indicate_mechs(OM_uint32* minor, void*) { return fail(minor); }
OM_uint32 gss_import_name(OM_uint32* minor, void*, void*, void*) { return fail(minor); }
OM_uint32 gss_init_sec_context(OM_uint32* minor, void*, void*, void*, void*, OM_uint32, OM_uint32, void*, void*,
                               void*, void*, void*, void*) {
  return fail(minor);
}
OM_uint32 gss_display_status(OM_uint32* minor, OM_uint32, int, void*, OM_uint32*, void*) { return fail(minor); }
OM_uint32 gss_release_buffer(OM_uint32* minor, void*) { return done(minor); }
OM_uint32 gss_release_name(OM_uint32* minor, void*) { return done(minor); }
OM_uint32 gss_release_oid_set(OM_uint32* minor, void*) { return done(minor); }
OM_uint32 gss_delete_sec_context(OM_uint32* minor, void*, void*) { return done(minor); }

}  // extern "C"
