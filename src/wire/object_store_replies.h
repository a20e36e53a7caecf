// Requests the client builds for the object-store service from earlier
// replies, the reading of those replies, and the result envelopes handed to
// the Java binding.
#pragma once

#include <cstdint>
#include <string>

#include "grixs3server.pb.h"

namespace tesk {

// The status by which the location-server request path decides on retries
// for bucket lookups and account create-init, remove-init and
// remove-confirm replies: 2 (no such entry) ends the exchange like success.
int32_t LookupStatusForRetry(int32_t status);

// The first step of an account creation: its status when not 0; 22 when a
// successful reply lacks the entity's object-store properties; else 0.
int ReadAccountCreateInit(const fs::S3AccountCreateInitResponse &reply);

// The removal request of a looked-up bucket: domain and bucket name, and
// field 7 of the lookup's bucket properties (empty without properties).
void BuildBucketRemoval(const std::string &domain, const std::string &bucket,
                        const fs::S3LookupBucketResponse &lookup,
                        fs::S3RemoveBucketRequest *request);

// The serialised result of a bucket creation or removal for the Java
// binding: status, and errstr only for a non-zero status with a non-empty
// failure text.
std::string BucketCreateEnvelope(int32_t status, const std::string &failureText);
std::string BucketRemoveEnvelope(int32_t status, const std::string &failureText);

}  // namespace tesk
