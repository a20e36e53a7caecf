#include "wire/object_store_replies.h"

#include "platform/error_numbers.h"

namespace tesk {

int32_t LookupStatusForRetry(int32_t status) { return status == kNoEntry ? 0 : status; }

int ReadAccountCreateInit(const fs::S3AccountCreateInitResponse &reply) {
  if (reply.status() != 0) return reply.status();
  return reply.has_aeprops() ? 0 : kInvalid;
}

void BuildBucketRemoval(const std::string &domain, const std::string &bucket,
                        const fs::S3LookupBucketResponse &lookup,
                        fs::S3RemoveBucketRequest *request) {
  request->Clear();
  request->set_domainname(domain);
  request->set_text2(lookup.bucketprops().text7());
  request->set_bucketname(bucket);
}

namespace {

template <typename Envelope>
std::string ResultEnvelope(int32_t status, const std::string &failureText) {
  Envelope envelope;
  envelope.set_status(status);
  if (status != 0 && !failureText.empty()) envelope.set_errstr(failureText);
  return envelope.SerializeAsString();
}

}  // namespace

std::string BucketCreateEnvelope(int32_t status, const std::string &failureText) {
  return ResultEnvelope<fs::S3AddBucketResponse>(status, failureText);
}

std::string BucketRemoveEnvelope(int32_t status, const std::string &failureText) {
  return ResultEnvelope<fs::S3RemoveBucketResponse>(status, failureText);
}

}  // namespace tesk
