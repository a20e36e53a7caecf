#include "security/ticket_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "security/security.h"

namespace tesk {

namespace {

int Encode(fs::Security *security, const std::string &payload, std::string *text) {
  int n = int(payload.size());
  std::vector<unsigned char> out(size_t(fs::Security::GetEncodedLengthForKeyFileData(n)) + 1);
  int out_len = 0;
  int err = security->EncodeDataForWritingToKeyFile(
      reinterpret_cast<const unsigned char *>(payload.data()), n, out.data(),
      int(out.size()), &out_len);
  if (err != 0) return err;
  text->assign(reinterpret_cast<const char *>(out.data()), size_t(out_len));
  return 0;
}

}  // namespace

int FormatTicketFileLine(fs::Security *security, const std::string &cluster,
                         const fs::TicketAndKey &tk, std::string *line) {
  if (cluster.empty() || cluster.find_first_of(" \t\n#") != std::string::npos) {
    return EINVAL;
  }
  std::string payload;
  if (!tk.SerializeToString(&payload)) return EFAULT;
  std::string text;
  int err = Encode(security, payload, &text);
  if (err != 0) return err;
  *line = cluster + " " + text + "\n";
  return 0;
}

int FormatKeyFileText(fs::Security *security, const fs::Key &key, std::string *text) {
  std::string payload;
  if (!key.SerializeToString(&payload)) return EFAULT;
  int err = Encode(security, payload, text);
  if (err == 0) text->push_back('\n');
  return err;
}

int WriteFileAtomically(const std::string &path, const std::string &content) {
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  // mkstemp creates a new file (O_CREAT | O_EXCL) of mode 0600.
  int fd = mkstemp(name.data());
  if (fd < 0) return errno;
  int err = 0;
  size_t done = 0;
  while (err == 0 && done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += size_t(n);
  }
  if (err == 0 && fchmod(fd, S_IRUSR | S_IWUSR) != 0) err = errno;
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && std::rename(name.data(), path.c_str()) != 0) err = errno;
  if (err != 0) unlink(name.data());
  return err;
}

}  // namespace tesk
