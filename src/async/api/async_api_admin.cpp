// Entry points of the asynchronous API for administration: the path of a
// file id, the import of chunks into an open file, object-store accounts
// and buckets (worker jobs, because they block), and the reports of
// network interfaces.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "async/api/admin_work_areas.h"
#include "async/api/async_api.h"
#include "async/async_client.h"
#include "async/async_open_file.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr size_t kPathBytes = 4096;
constexpr size_t kErrorTextMost = 200;

#define STAMP(area) TESK_STAMP_STEP(&(area)->header, kAsyncApiSource)
#define STAMP_JOB(area) TESK_STAMP_STEP(&(area)->header, kAsyncProcSource)

// Whether `text` (null allowed when `optional`) fits a field of `bytes`
// with its terminating zero.
bool Fits(const char *text, size_t bytes, bool optional = false) {
  if (text == nullptr) return optional;
  return strnlen(text, bytes) < bytes;
}

// Copies a text that Fits into its field, terminated.
void CopyText(const char *text, char *field, size_t bytes) {
  const size_t n = text == nullptr ? 0 : strnlen(text, bytes - 1);
  if (n != 0) memcpy(field, text, n);
  field[n] = '\0';
}

template <typename T>
int Submit(T *area, WorkItemCallback job) {
  area->item.argument = 0;
  area->item.context = area;
  area->item.callback = job;
  return AsyncWorkerPool::Submit(&area->item);
}

// The error text lives in the work area; the caller gets its address.
template <typename T>
void GiveErrorText(T *area, char **error_text) {
  area->errorText[0] = '\0';
  if (error_text != nullptr) *error_text = area->errorText;
}

// The removals name their object by two names; both must fit their fields.
template <typename T>
int SubmitNamed(AsyncClient *client, const char *name, const char *second, char **error_text,
                WorkItemCallback completion, void *user_data, WorkItemCallback job) {
  if (client == nullptr || !Fits(name, kAsyncNameBytes) || !Fits(second, kAsyncNameBytes)) {
    completion(user_data, kInvalid);
    return 0;
  }
  auto *area = TakeWorkArea<T>();
  STAMP(area);
  area->client = client;
  CopyText(name, area->name, sizeof area->name);
  CopyText(second, area->second, sizeof area->second);
  GiveErrorText(area, error_text);
  area->completion = completion;
  area->userData = user_data;
  return Submit(area, job);
}

void NoObjectStore(char *error_text) {
  snprintf(error_text, kErrorTextMost, "object-store administration is not available");
}

// --- path of a file id

void GetPathFromFidJob(void *data, int32_t) {
  auto *area = static_cast<GetPathFromFidWA *>(data);
  STAMP_JOB(area);
  fs::FidMsg fid;
  FidMsgFromRecord(area->fid, &fid);
  char *path = static_cast<char *>(calloc(1, kPathBytes));
  int32_t error = path == nullptr ? kNoMemory : area->client->GetPathFromFid(fid, path);
  *area->out = error == 0 ? path : nullptr;
  area->completion(area->userData, error, error);
  // The path is the caller's only while its completion runs.
  free(path);
  ReturnWorkArea(area);
}

// --- chunk import

void ImportTrampoline(void *data, int32_t error) {
  auto *area = static_cast<AsyncImportFileChunksWA *>(data);
  STAMP(area);
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

// --- object store

void CreateAccountJob(void *data, int32_t) {
  auto *area = static_cast<CreateAccountWA *>(data);
  STAMP_JOB(area);
  const int32_t error = area->client->CreateS3Account(
      area->name, area->second, *area->properties, area->scratch, sizeof area->scratch,
      area->errorText);
  delete area->properties;
  area->properties = nullptr;
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

void CreateBucketJob(void *data, int32_t) {
  auto *area = static_cast<CreateBucketWA *>(data);
  STAMP_JOB(area);
  TESK_TRACE(Client, Debug, ">CreateS3Bucket %s", area->name);
  const int32_t error = area->client->CreateS3Bucket(
      area->bucketText, area->name, area->second, area->third, area->values[0], area->values[1],
      area->pointers[0], area->pointers[1], area->scratch, sizeof area->scratch,
      area->errorText);
  area->completion(area->userData, error);
  TESK_TRACE(Client, Debug, "<CreateS3Bucket %s Done %d", area->name, error);
  ReturnWorkArea(area);
}

void DeleteAccountJob(void *data, int32_t) {
  auto *area = static_cast<DeleteAccountWA *>(data);
  STAMP_JOB(area);
  const int32_t error = area->client->DeleteS3Account(area->name, area->second, area->scratch,
                                                      sizeof area->scratch, area->errorText);
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

void RemoveBucketJob(void *data, int32_t) {
  auto *area = static_cast<RemoveBucketWA *>(data);
  STAMP_JOB(area);
  const int32_t error = area->client->RemoveS3Bucket(area->name, area->second, area->errorText);
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

// --- interfaces

void Report(const fs::ListInterfaceInfo &list, AsyncBytesResult result, void *result_arg,
            WorkItemCallback done, void *done_arg) {
  const size_t size = list.ByteSizeLong();
  auto *bytes = static_cast<uint8_t *>(malloc(size == 0 ? 1 : size));
  list.SerializeWithCachedSizesToArray(bytes);
  result(static_cast<int32_t>(size), bytes, result_arg);
  done(done_arg, 0);
  free(bytes);
}

}  // namespace

int AsyncClient::GetPathFromFid(const fs::FidMsg &, char *) { return kNotImplemented; }

int AsyncClient::CreateS3Account(const char *, const char *, const fs::S3AccountProperties &,
                                 char *, size_t, char *error_text) {
  NoObjectStore(error_text);
  return kNotImplemented;
}

int AsyncClient::CreateS3Bucket(const char *, const char *, const char *, const char *, int32_t,
                                int32_t, void *, void *, char *, size_t, char *error_text) {
  NoObjectStore(error_text);
  return kNotImplemented;
}

int AsyncClient::DeleteS3Account(const char *, const char *, char *, size_t, char *error_text) {
  NoObjectStore(error_text);
  return kNotImplemented;
}

int AsyncClient::RemoveS3Bucket(const char *, const char *, char *error_text) {
  NoObjectStore(error_text);
  return kNotImplemented;
}

int AsyncGetPathFromFid(AsyncClient *client, const FidRecord *fid, char **out,
                        AsyncPathWalkCompletion completion, void *user_data) {
  if (client == nullptr || fid == nullptr || out == nullptr) {
    completion(user_data, kInvalid, kInvalid);
    return 0;
  }
  auto *area = TakeWorkArea<GetPathFromFidWA>();
  STAMP(area);
  area->client = client;
  area->fid = *fid;
  area->out = out;
  area->completion = completion;
  area->userData = user_data;
  return Submit(area, GetPathFromFidJob);
}

int AsyncImportFileChunks(AsyncOpenFile *file, const FidRecord *chunks, int32_t count,
                          uint64_t chunk_size, WorkItemCallback completion, void *user_data) {
  // A chunk size of 0 would leave the file's chunks without places.
  if (file == nullptr || chunk_size == 0 || (count > 0 && chunks == nullptr)) {
    completion(user_data, kInvalid);
    return 0;
  }
  auto *area = TakeWorkArea<AsyncImportFileChunksWA>();
  STAMP(area);
  area->file = file;
  area->completion = completion;
  area->userData = user_data;
  StartImportFileChunks(file->client_, file->inode_, chunks, count, chunk_size,
                        ImportTrampoline, area, &area->import);
  return 0;
}

int AsyncCreateAccount(AsyncClient *client, const char *name, const char *second,
                       const uint8_t *properties, uint32_t properties_length, char **error_text,
                       WorkItemCallback completion, void *user_data) {
  if (client == nullptr || properties == nullptr || !Fits(name, kAsyncNameBytes) ||
      !Fits(second, kAsyncNameBytes)) {
    completion(user_data, kInvalid);
    return 0;
  }
  auto *area = TakeWorkArea<CreateAccountWA>();
  STAMP(area);
  area->client = client;
  CopyText(name, area->name, sizeof area->name);
  CopyText(second, area->second, sizeof area->second);
  area->properties = new fs::S3AccountProperties();
  // Bytes that do not parse leave what was parsed; the server judges it.
  area->properties->ParseFromArray(properties, static_cast<int>(properties_length));
  GiveErrorText(area, error_text);
  area->completion = completion;
  area->userData = user_data;
  return Submit(area, CreateAccountJob);
}

int AsyncCreateBucket(AsyncClient *client, const char *bucket_text, const char *name,
                      const char *second, const char *third, int32_t value1, int32_t value2,
                      void *pointer1, void *pointer2, char **error_text,
                      WorkItemCallback completion, void *user_data) {
  if (client == nullptr || !Fits(bucket_text, kAsyncBucketTextBytes, true) ||
      !Fits(name, kAsyncNameBytes) || !Fits(second, kAsyncNameBytes) ||
      !Fits(third, kAsyncNameBytes, true)) {
    completion(user_data, kInvalid);
    return 0;
  }
  auto *area = TakeWorkArea<CreateBucketWA>();
  STAMP(area);
  area->client = client;
  CopyText(bucket_text, area->bucketText, sizeof area->bucketText);
  CopyText(name, area->name, sizeof area->name);
  CopyText(second, area->second, sizeof area->second);
  CopyText(third, area->third, sizeof area->third);
  area->values[0] = value1;
  area->values[1] = value2;
  area->pointers[0] = pointer1;
  area->pointers[1] = pointer2;
  GiveErrorText(area, error_text);
  area->completion = completion;
  area->userData = user_data;
  return Submit(area, CreateBucketJob);
}

int AsyncDeleteAccount(AsyncClient *client, const char *name, const char *second,
                       char **error_text, WorkItemCallback completion, void *user_data) {
  return SubmitNamed<DeleteAccountWA>(client, name, second, error_text, completion, user_data,
                                      DeleteAccountJob);
}

int AsyncRemoveBucket(AsyncClient *client, const char *name, const char *second,
                      char **error_text, WorkItemCallback completion, void *user_data) {
  return SubmitNamed<RemoveBucketWA>(client, name, second, error_text, completion, user_data,
                                     RemoveBucketJob);
}

void AsyncGetServerInterfaces(AsyncClient *client, AsyncBytesResult result, void *result_arg,
                              WorkItemCallback done, void *done_arg) {
  fs::ListInterfaceInfo list;
  client->GetLocalFileServerInterfaces(&list);
  Report(list, result, result_arg, done, done_arg);
}

void AsyncGetClientInterfaces(AsyncClient *, AsyncBytesResult result, void *result_arg,
                              WorkItemCallback done, void *done_arg) {
  // The client's own interfaces are not reported: the list stays empty.
  Report(fs::ListInterfaceInfo(), result, result_arg, done, done_arg);
}

}  // namespace tesk
