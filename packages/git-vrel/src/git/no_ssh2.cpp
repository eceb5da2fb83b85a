// libgit2 as Debian builds it speaks SSH to remotes through libssh2, and its
// archive refers to these functions even though git-vrel opens no
// connection. libssh2 brings OpenSSL, whose tables hold some 20,000 pointers
// that a position-independent executable relocates at every start: most of
// what `--version` costs beyond git's own hand-off. The program defines the
// functions libgit2 names instead. Initialising the library succeeds (libgit2
// does it when it starts); an SSH session cannot be made, so libgit2 reports
// an SSH remote as failing and nothing past the session is ever reached.
#include <libssh2.h>

namespace {
constexpr int kError = LIBSSH2_ERROR_INVAL;
}  // namespace

int libssh2_init(int) { return 0; }
void libssh2_exit(void) {}

LIBSSH2_SESSION* libssh2_session_init_ex(LIBSSH2_ALLOC_FUNC((*)), LIBSSH2_FREE_FUNC((*)),
                                         LIBSSH2_REALLOC_FUNC((*)), void*) {
  return nullptr;
}

// Unreachable without a session; each fails as libssh2 would on a bad argument.
void** libssh2_session_abstract(LIBSSH2_SESSION*) { return nullptr; }
int libssh2_session_disconnect_ex(LIBSSH2_SESSION*, int, const char*, const char*) { return kError; }
int libssh2_session_free(LIBSSH2_SESSION*) { return kError; }
int libssh2_session_handshake(LIBSSH2_SESSION*, libssh2_socket_t) { return kError; }
const char* libssh2_session_hostkey(LIBSSH2_SESSION*, size_t* len, int* type) {
  if (len) *len = 0;
  if (type) *type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
  return nullptr;
}
int libssh2_session_last_error(LIBSSH2_SESSION*, char** message, int* length, int) {
  static char none[] = "SSH is not available";
  if (message) *message = none;
  if (length) *length = sizeof none - 1;
  return kError;
}
int libssh2_session_method_pref(LIBSSH2_SESSION*, int, const char*) { return kError; }
void libssh2_session_set_blocking(LIBSSH2_SESSION*, int) {}
const char* libssh2_hostkey_hash(LIBSSH2_SESSION*, int) { return nullptr; }

LIBSSH2_AGENT* libssh2_agent_init(LIBSSH2_SESSION*) { return nullptr; }
int libssh2_agent_connect(LIBSSH2_AGENT*) { return kError; }
int libssh2_agent_disconnect(LIBSSH2_AGENT*) { return kError; }
void libssh2_agent_free(LIBSSH2_AGENT*) {}
int libssh2_agent_get_identity(LIBSSH2_AGENT*, libssh2_agent_publickey**, libssh2_agent_publickey*) { return kError; }
int libssh2_agent_list_identities(LIBSSH2_AGENT*) { return kError; }
int libssh2_agent_userauth(LIBSSH2_AGENT*, const char*, libssh2_agent_publickey*) { return kError; }

LIBSSH2_CHANNEL* libssh2_channel_open_ex(LIBSSH2_SESSION*, const char*, unsigned int, unsigned int, unsigned int,
                                         const char*, unsigned int) {
  return nullptr;
}
int libssh2_channel_close(LIBSSH2_CHANNEL*) { return kError; }
int libssh2_channel_free(LIBSSH2_CHANNEL*) { return kError; }
int libssh2_channel_process_startup(LIBSSH2_CHANNEL*, const char*, unsigned int, const char*, unsigned int) {
  return kError;
}
ssize_t libssh2_channel_read_ex(LIBSSH2_CHANNEL*, int, char*, size_t) { return kError; }
ssize_t libssh2_channel_write_ex(LIBSSH2_CHANNEL*, int, const char*, size_t) { return kError; }
void libssh2_channel_set_blocking(LIBSSH2_CHANNEL*, int) {}

LIBSSH2_KNOWNHOSTS* libssh2_knownhost_init(LIBSSH2_SESSION*) { return nullptr; }
void libssh2_knownhost_free(LIBSSH2_KNOWNHOSTS*) {}
int libssh2_knownhost_readfile(LIBSSH2_KNOWNHOSTS*, const char*, int) { return kError; }
int libssh2_knownhost_checkp(LIBSSH2_KNOWNHOSTS*, const char*, int, const char*, size_t, int, libssh2_knownhost**) {
  return LIBSSH2_KNOWNHOST_CHECK_FAILURE;
}

int libssh2_userauth_authenticated(LIBSSH2_SESSION*) { return 0; }
char* libssh2_userauth_list(LIBSSH2_SESSION*, const char*, unsigned int) { return nullptr; }
int libssh2_userauth_password_ex(LIBSSH2_SESSION*, const char*, unsigned int, const char*, unsigned int,
                                 LIBSSH2_PASSWD_CHANGEREQ_FUNC((*))) {
  return kError;
}
int libssh2_userauth_keyboard_interactive_ex(LIBSSH2_SESSION*, const char*, unsigned int,
                                             LIBSSH2_USERAUTH_KBDINT_RESPONSE_FUNC((*))) {
  return kError;
}
int libssh2_userauth_publickey(LIBSSH2_SESSION*, const char*, const unsigned char*, size_t,
                               LIBSSH2_USERAUTH_PUBLICKEY_SIGN_FUNC((*)), void**) {
  return kError;
}
int libssh2_userauth_publickey_fromfile_ex(LIBSSH2_SESSION*, const char*, unsigned int, const char*, const char*,
                                           const char*) {
  return kError;
}
int libssh2_userauth_publickey_frommemory(LIBSSH2_SESSION*, const char*, size_t, const char*, size_t, const char*,
                                          size_t, const char*) {
  return kError;
}
