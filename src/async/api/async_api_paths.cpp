// Entry points of the asynchronous API by path: attributes, path walks and
// opens, each a job of the asynchronous worker pool.
#include <cstring>

#include "async/api/async_api.h"
#include "async/api/path_work_areas.h"
#include "async/async_client.h"
#include "async/async_open_file.h"
#include "fs/inode/inode_table.h"
#include "hdfs/hdfs_handles.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr int32_t kNoNamespace = kNotImplemented;
constexpr uint32_t kOpenCreate = 0x100;
constexpr uint32_t kOpenExclusive = 0x400;

#define STAMP_JOB(area) TESK_STAMP_STEP(&(area)->header, kAsyncProcSource)

template <typename T>
int Submit(T *area, WorkItemCallback job) {
  area->item.argument = 0;
  area->item.context = area;
  area->item.callback = job;
  return AsyncWorkerPool::Submit(&area->item);
}

uint32_t TypeWord(const FileAttr &attr) {
  return (static_cast<uint32_t>(attr.type) << 16) | static_cast<uint32_t>(attr.subtype);
}

void FileStatByPathJob(void *data, int32_t) {
  auto *area = static_cast<FileStatWA *>(data);
  STAMP_JOB(area);
  int32_t error = kNoEntry;
  if (area->client != nullptr && area->path.empty()) {
    error = kInvalid;
  } else if (area->client != nullptr) {
    std::string text;
    error = area->client->Lookupfid(area->path.c_str(), true, false, false, nullptr, &area->fid,
                                    &area->attr, &text);
  }
  if (error != 0) {
    TESK_TRACE(Client, Debug, ">DoFileStatByPath: path %s err %d",
               area->path.empty() ? "(nil)" : area->path.c_str(), error);
  } else {
    *area->mtime = static_cast<uint64_t>(area->attr.mtime);
    *area->lblocks = area->attr.lblocks;
    *area->nblocks = area->attr.nblocks;
    *area->fileSize = area->attr.fileSize;
    *area->typeWord = TypeWord(area->attr);
    if (area->fidOut != nullptr) FidRecordFromMsg(area->fid, area->fidOut);
  }
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

void PathWalkJob(void *data, int32_t) {
  auto *area = static_cast<PathWalkWA *>(data);
  STAMP_JOB(area);
  fs::FidMsg fid;
  FileAttr attr;
  area->text.clear();
  // The second flag marks a walk to a table, which this client's walks
  // do not tell apart.
  const int32_t error =
      area->client->Lookupfid(area->path.c_str(), area->flags[0] != 0, area->flags[2] != 0,
                              area->flags[3] != 0, &area->creds, &fid, &attr, &area->text);
  PathWalkResult *result = area->result;
  if (!area->text.empty()) result->text = area->text.c_str();
  if (fid.cid() != 0) {
    result->cid = fid.cid();
    result->cinum = fid.cinum();
    result->uniq = fid.uniq();
  }
  // Filled also after a failure, from the attributes as they are.
  result->typeWord = TypeWord(attr);
  result->lblocks = attr.lblocks;
  result->nblocks = attr.nblocks;
  result->mtime = static_cast<uint64_t>(attr.mtime);
  result->fileSize = attr.fileSize;
  area->completion(area->userData, error, error);
  ReturnWorkArea(area);
}

// A global path "/tesk/<cluster>/rest" as "/rest" ("/" when nothing
// follows the cluster's name).
std::string PathInsideCluster(const std::string &path) {
  constexpr size_t kGlobalPrefix = 6;  // "/tesk/"
  const size_t name = path.find_first_not_of('/', kGlobalPrefix);
  const size_t rest = name == std::string::npos ? std::string::npos : path.find('/', name);
  return rest == std::string::npos ? "/" : path.substr(rest);
}

void OpenJob(void *data, int32_t) {
  auto *area = static_cast<OpenWA *>(data);
  STAMP_JOB(area);
  AsyncClient *client = area->client;
  int32_t error = 0;
  if (client == nullptr) {
    AsyncClientDirectory *directory = GetAsyncClientDirectory();
    bool global = false;
    const std::string name = directory != nullptr && !area->path.empty() && area->path[0] == '/'
                                 ? directory->ClusterNameFromPath(area->path, &global)
                                 : "";
    if (name.empty()) {
      error = kInvalid;
    } else {
      client = directory->GetClientForAsyncApi(name.c_str(), true, &error);
      if (client == nullptr && error == 0) error = kInvalid;
      // A global path goes on as the path inside its cluster.
      if (client != nullptr && global) area->path = PathInsideCluster(area->path);
    }
  }
  if (error == 0 && (area->flags & kOpenCreate)) {
    error = client->CreateFile(area->path.c_str(), area->mode);
    if (error == kExists && !(area->flags & kOpenExclusive)) error = 0;
  }
  if (error == 0) {
    Inode *inode = nullptr;
    fs::FidMsg fid;
    error = client->OpenPath(area->path.c_str(),
                             static_cast<int>(HdfsFileImpl::StreamTypeFromFlags(area->flags)),
                             &inode, &fid);
    if (error == 0) {
      auto *file = new AsyncOpenFile();
      file->client_ = client;
      file->inode_ = inode;
      file->fid_ = fid;
      *area->out = file;
    }
  }
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

}  // namespace

int AsyncClient::Lookupfid(const char *, bool, bool, bool, const fs::CredentialsMsg *,
                           fs::FidMsg *, FileAttr *, std::string *) {
  return kNoNamespace;
}

int AsyncClient::CreateFile(const char *, uint32_t) { return kNoNamespace; }

int AsyncClient::OpenPath(const char *, int, Inode **, fs::FidMsg *) { return kNoNamespace; }

int AsyncFileStatByPath(AsyncClient *client, const char *path, uint64_t *lblocks,
                        uint64_t *nblocks, uint64_t *mtime, uint64_t *fileSize,
                        uint32_t *typeWord, FidRecord *fid, void *, WorkItemCallback completion,
                        void *user_data) {
  auto *area = TakeWorkArea<FileStatWA>();
  STAMP_JOB(area);
  area->client = client;
  area->path = path != nullptr ? path : "";
  area->lblocks = lblocks;
  area->nblocks = nblocks;
  area->mtime = mtime;
  area->fileSize = fileSize;
  area->typeWord = typeWord;
  area->fidOut = fid;
  area->attr = FileAttr();
  area->fid.Clear();
  area->completion = completion;
  area->userData = user_data;
  return Submit(area, FileStatByPathJob);
}

int AsyncPathWalk(AsyncClient *client, const char *path, uint8_t follow, uint8_t flag2,
                  uint8_t flag3, uint8_t flag4, PathWalkResult *result,
                  const AsyncCredBlock *creds, AsyncPathWalkCompletion completion,
                  void *user_data) {
  if (client == nullptr || path == nullptr || result == nullptr) {
    completion(user_data, kInvalid, kInvalid);
    return 0;
  }
  auto *area = TakeWorkArea<PathWalkWA>();
  STAMP_JOB(area);
  area->client = client;
  area->path = path;
  area->result = result;
  area->flags[0] = follow != 0;
  area->flags[1] = flag2 != 0;
  area->flags[2] = flag3 != 0;
  area->flags[3] = flag4 != 0;
  area->completion = completion;
  area->userData = user_data;
  area->creds.Clear();
  int error = 0;
  if (creds != nullptr) {
    CredentialsFromBlock(*creds, &area->creds);
  } else {
    error = client->AddCredentials(&area->creds);
  }
  if (error != 0) {
    area->creds.Clear();
    completion(user_data, error, error);
    ReturnWorkArea(area);
    return 0;
  }
  return Submit(area, PathWalkJob);
}

int AsyncOpen(AsyncClient *client, const char *path, uint32_t flags, uint32_t mode,
              AsyncOpenFile **out, WorkItemCallback completion, void *user_data) {
  auto *area = TakeWorkArea<OpenWA>();
  STAMP_JOB(area);
  area->client = client;
  area->path = path != nullptr ? path : "";
  area->flags = flags;
  area->mode = mode;
  area->out = out;
  area->completion = completion;
  area->userData = user_data;
  return Submit(area, OpenJob);
}

void AsyncSetRdmaAllowed(AsyncClient *client, int32_t allowed) {
  client->SetRdmaAllowed(allowed != 0);
}

void AsyncInvalidateDirCaches(AsyncClient *client, const char *name, void *,
                              const char *dir_path, int32_t path_length, const FidRecord *dir,
                              const FidRecord *parent) {
  if (client == nullptr || name == nullptr || dir_path == nullptr || path_length < 0 ||
      dir == nullptr || parent == nullptr) {
    return;
  }
  fs::FidMsg dirMsg, parentMsg;
  FidMsgFromRecord(*dir, &dirMsg);
  FidMsgFromRecord(*parent, &parentMsg);
  client->InvalidateDirCaches(name, dir_path, static_cast<size_t>(path_length), dirMsg,
                              parentMsg);
}

}  // namespace tesk
