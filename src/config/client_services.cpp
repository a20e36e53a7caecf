/*
 * Keeps one process-wide table of functions through which configuration code reaches the client
 * subsystems, and works out where the install folder, the clusters file and core-site.xml are. The
 * table starts with working defaults, and a mutex guards its replacement. The path functions build
 * on the install folder, which is read from the environment once.
 */
#include "config/client_services.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/trace.h"
#include "platform/trace/trace_long_text.h"
#include "platform/bounded_format.h"

namespace tesk {

namespace {

// These defaults make each member callable from the start, so users of the table need no null test
// before a call.
void NoDelete(FennClient *) {}
bool NeverReclaimable(FennClient *) { return false; }
FennClient *NoClient(const char *, int *error) {
  if (error != nullptr) *error = ENOSYS;
  return nullptr;
}
int NoUpdate(FennClient *, FcClusterConf *) { return ENOSYS; }

std::mutex g_mutex;
ClientServices g_services = {NoDelete, NeverReclaimable, NoClient, NoUpdate,
                             DefaultGetCoreSiteXmlPath};

// Opening the file also tests read permission, which a check for existence would not.
bool CanOpen(const char *path) {
  FILE *file = std::fopen(path, "r");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

}  // namespace

const ClientServices &GetClientServices() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_services;
}

void SetClientServices(const ClientServices &services) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A null member keeps what is installed at that moment, so several subsystems can each install
  // their own part in turn.
  if (services.delete_client) g_services.delete_client = services.delete_client;
  if (services.is_reclaimable) g_services.is_reclaimable = services.is_reclaimable;
  if (services.get_client_for_cluster) {
    g_services.get_client_for_cluster = services.get_client_for_cluster;
  }
  if (services.update_global_conf) g_services.update_global_conf = services.update_global_conf;
  if (services.get_core_site_xml_path) {
    g_services.get_core_site_xml_path = services.get_core_site_xml_path;
  }
}

const char *GetTeskHome() {
  // The value is copied because a later setenv may invalidate the pointer from getenv. The string
  // is never freed, so the returned pointer stays valid through process exit.
  static const std::string *home = [] {
    const char *value = std::getenv("TESK_HOME");
    return new std::string(value != nullptr ? value : "/opt/tesk/");
  }();
  return home->c_str();
}

int GetClusterConfPath(char *buffer, size_t size) {
  const int result = FormatPath(buffer, size, "%s%s", GetTeskHome(), "/conf/tesk-clusters.conf");
  // The path may be asked for before tracing is up: the FcClusterConf constructor does so before
  // Load calls InitTrace.
  if (CurrentTrace() != nullptr) {
    TESK_TRACE(LibHdfsFCClusterConf, Debug, "ClusterConf file being used is: %s", buffer);
  } else {
    std::fprintf(stderr, "ClusterConf file being used is: %s\n", buffer);
  }
  return result;
}

int DefaultGetCoreSiteXmlPath(char *buffer, size_t size, const char *hint) {
  const char *home = GetTeskHome();
  if (hint != nullptr) {
    if (FormatPath(buffer, size, "%s%s", home, hint) == 0 && CanOpen(buffer)) return 0;
    TESK_TRACE(LibHdfsFCClusterConf, Warn, "Unable to open file %s, try opening %s", buffer, hint);
    if (FormatPath(buffer, size, "%s", hint) == 0 && CanOpen(buffer)) return 0;
    TESK_TRACE(LibHdfsFCClusterConf, Warn, "Unable to open file %s, applying default options",
               hint);
    // Success here lets the caller carry on; FcClusterConf::Load then goes on to the clusters file
    // even if no properties could be read.
    return 0;
  }
  // The first line of the version file, at most 80 characters, with every
  // white-space character dropped wherever it stands.
  char version[81] = "3.3.4";
  char version_path[4096];
  if (FormatPath(version_path, sizeof(version_path), "%s/hadoop/hadoopversion", home) == 0) {
    if (FILE *file = std::fopen(version_path, "r")) {
      // The same size as `version`, so the kept characters and the terminator always fit.
      char line[81];
      if (std::fgets(line, sizeof(line), file) != nullptr) {
        size_t kept = 0;
        for (const char *at = line; *at != '\0'; ++at) {
          if (std::isspace(static_cast<unsigned char>(*at)) == 0) version[kept++] = *at;
        }
        version[kept] = '\0';
      }
      std::fclose(file);
    }
  }
  if (FormatPath(buffer, size, "%s/hadoop/hadoop-%s%s", home, version,
                 "/etc/hadoop/core-site.xml") == 0 &&
      CanOpen(buffer)) {
    return 0;
  }
  if (FormatPath(buffer, size, "%s/hadoop/hadoop-3.3.4/etc/hadoop/core-site.xml", home) == 0 &&
      CanOpen(buffer)) {
    return 0;
  }
  // Saved before the trace call, which may change errno, and restored for the caller afterwards.
  const int err = errno;
  // The path whole, in pieces; the number as text, after them.
  char number[16];
  std::snprintf(number, sizeof number, "%d", err);
  TESK_TRACE(LibHdfsFCClusterConf, Error, "GetCoreSiteXmlPath: could not open %s%s%s errno %s",
             TracePiece(buffer, 0), TracePiece(buffer, 1), TracePiece(buffer, 2), number);
  errno = err;
  return -1;
}

}  // namespace tesk
