/*
 * Holds the settings of a stream client, filled either from text pairs through SetConfigParam or
 * in bulk from the two Java value structs. Text passes the strict parsers and range tests first,
 * while bulk values are stored as they come. The client id hash and the unknown-topic refresh are
 * derived from other fields, so those fields change through SetClientId and SetMetadataMaxAge,
 * which keep each pair in step. Nothing here takes a lock.
 */
#include "streams/tolvan_config.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/error_numbers.h"
#include "rpc/runtime/murmur_hash.h"
#include "streams/stream_load_time_values.h"

namespace tesk {

namespace {

constexpr uint64_t kClientIdSeed = 0x7fffffff;
constexpr int64_t kMinUnknownTopicRefreshMs = 10000;

uint64_t HashClientId(const std::string &id) {
  return MurmurHash64A(id.data(), static_cast<int32_t>(id.size()), kClientIdSeed);
}

// A tenth of the metadata age, but at least the floor: 300000 gives 30000, while 50000 gives 5000
// and is raised to 10000. Zero and negative ages end at the floor too.
int64_t UnknownTopicRefreshFor(int64_t metadataMaxAgeMs) {
  const int64_t tenth = metadataMaxAgeMs / 10;
  return tenth < kMinUnknownTopicRefreshMs ? kMinUnknownTopicRefreshMs : tenth;
}

// Digits only; 0 for the empty text. False for any other character.
bool AccumulateDigits(const char *value, uint64_t *out) {
  // The length is not limited here; GetInt32 and GetInt64 test it before they call, which keeps
  // the sum within 64 bits. A sign or a blank is refused like a letter, and `*out` is written only
  // on success.
  uint64_t v = 0;
  for (const char *p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  *out = v;
  return true;
}

const char *OffsetResetText(int32_t value) {
  switch (value) {
    case TolvanConfig::kResetLatest: return "latest";
    case TolvanConfig::kResetEarliest: return "earliest";
    case TolvanConfig::kResetNone: return "none";
    default: return "invalid";
  }
}

// At most 127 bytes of a value are printed, and an empty one shows as (null).
void PrintText(const std::string &key, const std::string &value) {
  if (value.empty()) {
    std::printf("%s: \t(null)\n", key.c_str());
  } else {
    std::printf("%s: \t%.127s\n", key.c_str(), value.c_str());
  }
}

void PrintNumber(const std::string &key, long long value) {
  std::printf("%s: \t%lld\n", key.c_str(), value);
}

void PrintFlag(const std::string &key, bool value) {
  std::printf("%s: \t%s\n", key.c_str(), value ? "true" : "false");
}

}  // namespace

// The hash of the empty id is computed at once, so clientIdHash_ has a value even when no id is
// ever set.
TolvanConfig::TolvanConfig()
    : TolvanMagic(stream_magic::kConfig), clientIdHash_(HashClientId(std::string())) {}

// Fields are copied by name, so a field added to the class needs a line here too, or copies keep
// its initial value. The two derived fields are computed again from the values copied.
TolvanConfig::TolvanConfig(const TolvanConfig &other) : TolvanMagic(other) {
  clientId_ = other.clientId_;
  clientIdHash_ = HashClientId(clientId_);
  rpcTimeoutMs_ = other.rpcTimeoutMs_;
  hardMount_ = other.hardMount_;
  parallelFlushers_ = other.parallelFlushers_;
  enableIdempotence_ = other.enableIdempotence_;
  bufferMemory_ = other.bufferMemory_;
  bufferMaxTimeMs_ = other.bufferMaxTimeMs_;
  metadataMaxAgeMs_ = other.metadataMaxAgeMs_;
  producerDefaultStream_ = other.producerDefaultStream_;
  messageMaxBytes_ = other.messageMaxBytes_;
  groupId_ = other.groupId_;
  enableAutoCommit_ = other.enableAutoCommit_;
  autoCommitIntervalMs_ = other.autoCommitIntervalMs_;
  maxPartitionFetchBytes_ = other.maxPartitionFetchBytes_;
  fetchMaxBytes_ = other.fetchMaxBytes_;
  fetchMinBytes_ = other.fetchMinBytes_;
  fetchMaxWaitMs_ = other.fetchMaxWaitMs_;
  autoOffsetReset_ = other.autoOffsetReset_;
  consumerDefaultStream_ = other.consumerDefaultStream_;
  unknownTopicRefreshMs_ = UnknownTopicRefreshFor(metadataMaxAgeMs_);
  negativeOffsetRecordOnEof_ = other.negativeOffsetRecordOnEof_;
  maxPollRecords_ = other.maxPollRecords_;
  cdcOpenFormatType_ = other.cdcOpenFormatType_;
}

// `value` must not be null, since a std::string is assigned from it. Id and hash change together
// here; writing clientId_ alone would leave the hash of the old id.
void TolvanConfig::SetClientId(const char *value) {
  clientId_ = value;
  clientIdHash_ = HashClientId(clientId_);
}

// Takes the values as given: parsing and range tests belong to SetConfigParam. The id and the
// metadata age go through their setters so that the derived fields follow.
void TolvanConfig::SetJavaProducerValues(const JavaProducerValues &values) {
  SetClientId(values.clientId.c_str());
  rpcTimeoutMs_ = values.rpcTimeoutMs;
  hardMount_ = values.hardMount;
  parallelFlushers_ = values.parallelFlushers;
  enableIdempotence_ = values.idempotence;
  bufferMemory_ = values.bufferMemory;
  bufferMaxTimeMs_ = values.bufferMaxTimeMs;
  SetMetadataMaxAge(values.metadataMaxAgeMs);
}

void TolvanConfig::SetJavaConsumerValues(const JavaConsumerValues &values) {
  SetClientId(values.clientId.c_str());
  groupId_ = values.groupId;
  rpcTimeoutMs_ = values.rpcTimeoutMs;
  hardMount_ = values.hardMount;
  enableAutoCommit_ = values.enableAutoCommit;
  autoCommitIntervalMs_ = values.autoCommitIntervalMs;
  SetMetadataMaxAge(values.metadataMaxAgeMs);
  maxPartitionFetchBytes_ = values.maxPartitionFetchBytes;
  fetchMaxBytes_ = values.fetchMaxBytes;
  fetchMinBytes_ = values.fetchMinBytes;
  fetchMaxWaitMs_ = values.fetchMaxWaitMs;
  // Any other text leaves the policy as it was, with no error, whereas SetConfigParam refuses it.
  if (values.autoOffsetReset == "latest") {
    autoOffsetReset_ = kResetLatest;
  } else if (values.autoOffsetReset == "earliest") {
    autoOffsetReset_ = kResetEarliest;
  } else if (values.autoOffsetReset == "none") {
    autoOffsetReset_ = kResetNone;
  }
  consumerDefaultStream_ = values.defaultStream;
  bufferMemory_ = values.bufferMemory;
  negativeOffsetRecordOnEof_ = values.negativeOffsetRecordOnEof;
  cdcOpenFormatType_ = values.cdcOpenFormatType;
  maxPollRecords_ = values.maxPollRecords;
}

void TolvanConfig::SetMetadataMaxAge(int64_t ms) {
  metadataMaxAgeMs_ = ms;
  unknownTopicRefreshMs_ = UnknownTopicRefreshFor(ms);
}

// Compares in lower case, so "TRUE" and "True" pass; "1" and "yes" are refused and leave `*out`
// alone.
int TolvanConfig::GetBool(const char *value, bool *out) {
  std::string lower(value);
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true") {
    *out = true;
  } else if (lower == "false") {
    *out = false;
  } else {
    return kInvalid;
  }
  return 0;
}

int TolvanConfig::GetInt32(const char *value, int32_t *out) {
  // 2147483647 has ten digits, so a longer text is refused before it is added up. Leading zeros
  // count: "00000000001" is refused although its value is 1.
  if (std::strlen(value) > 10) {
    std::fprintf(stderr, "TolvanConfig::GetInt32 %s cannot be an int\n", value);
    return kInvalid;
  }
  uint64_t v = 0;
  if (!AccumulateDigits(value, &v)) return kInvalid;
  // Ten digits can still be too large: "3000000000" passes the length test and stops here.
  if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    std::fprintf(stderr, "TolvanConfig::GetInt32 %s cannot be an int\n", value);
    return kInvalid;
  }
  *out = static_cast<int32_t>(v);
  return 0;
}

int TolvanConfig::GetInt64(const char *value, int64_t *out) {
  // 9223372036854775807 has nineteen digits; leading zeros count towards the length here too.
  if (std::strlen(value) > 19) {
    std::fprintf(stderr, "TolvanConfig::GetInt64 %s cannot be a long\n", value);
    return kInvalid;
  }
  // Nineteen digits always fit 64 unsigned bits, so the range test below
  // sees the true value (never a wrapped signed one).
  uint64_t v = 0;
  if (!AccumulateDigits(value, &v)) return kInvalid;
  // "9223372036854775808", one above the largest value, is nineteen digits long and stops here.
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    std::fprintf(stderr, "TolvanConfig::GetInt64 value %s, negative value not allowed\n", value);
    return kInvalid;
  }
  *out = static_cast<int64_t>(v);
  return 0;
}

// Sets one field from text: the key picks the branch, and numbers and flags are parsed into a
// local and tested before they are stored. A refused pair therefore leaves the configuration
// unchanged. Keys match exactly, case included, against the names from StreamConfigKeyNames.
int TolvanConfig::SetConfigParam(const char *name, const char *value) {
  // Tested before the characters below are read; the message puts "(null)" in place of a null
  // pointer, which %s must not receive.
  if (name == nullptr || value == nullptr) {
    std::fprintf(stderr, "TolvanConfig::SetConfigParam param %s, value %s cannot be NULL\n",
                 name == nullptr ? "(null)" : name, value == nullptr ? "(null)" : value);
    return kInvalid;
  }
  // The number parsers read an empty text as 0, so it has to be refused before them.
  if (*name == '\0' || *value == '\0') {
    std::fprintf(stderr, "TolvanConfig::SetConfigParam param %s, value %s cannot be empty string\n",
                 name, value);
    return kInvalid;
  }
  const fs::TolvanConfigDefaults &keys = StreamConfigKeyNames();
  const std::string key(name);
  int err = 0;
  bool flag = false;
  int32_t i32 = 0;
  int64_t i64 = 0;
  if (key == keys.clientid()) {
    SetClientId(value);
  } else if (key == keys.streamsrpctimeoutms()) {
    if ((err = GetInt32(value, &i32)) != 0) return err;
    if (i32 < kMinRpcTimeoutMs) {
      std::fprintf(stderr,
                   "TolvanConfig::SetConfigParam param %s, invalid value %d, must be atleast %d\n",
                   name, i32, kMinRpcTimeoutMs);
      return kInvalid;
    }
    rpcTimeoutMs_ = i32;
  } else if (key == keys.fshardmount()) {
    if ((err = GetBool(value, &flag)) != 0) return err;
    hardMount_ = flag;
  } else if (key == keys.streamsparallelflushersperpartition()) {
    if ((err = GetBool(value, &flag)) != 0) return err;
    parallelFlushers_ = flag;
  } else if (key == keys.buffermemory()) {
    if ((err = GetInt64(value, &i64)) != 0) return err;
    bufferMemory_ = i64;
  } else if (key == keys.streamsbuffermaxtimems()) {
    if ((err = GetInt64(value, &i64)) != 0) return err;
    bufferMaxTimeMs_ = i64;
  } else if (key == keys.metadatamaxagems()) {
    if ((err = GetInt64(value, &i64)) != 0) return err;
    // Goes through the setter so that the unknown-topic refresh follows: 600000 also sets 60000.
    SetMetadataMaxAge(i64);
  } else if (key == keys.streamsproducerdefaultstream()) {
    producerDefaultStream_ = value;
  } else if (key == keys.messagemaxbytes()) {
    if ((err = GetInt32(value, &i32)) != 0) return err;
    if (i32 > kMaxMessageMaxBytes) {
      std::fprintf(stderr,
                   "TolvanConfig::SetConfigParam param %s, invalid value %d, must be at most %d\n",
                   name, i32, kMaxMessageMaxBytes);
      return kInvalid;
    }
    messageMaxBytes_ = i32;
  } else if (key == keys.groupid()) {
    groupId_ = value;
  } else if (key == keys.enableautocommit()) {
    if ((err = GetBool(value, &flag)) != 0) return err;
    enableAutoCommit_ = flag;
  } else if (key == keys.autocommitintervalms()) {
    if ((err = GetInt64(value, &i64)) != 0) return err;
    autoCommitIntervalMs_ = i64;
  } else if (key == keys.maxpartitionfetchbytes()) {
    if ((err = GetInt32(value, &i32)) != 0) return err;
    maxPartitionFetchBytes_ = i32;
  } else if (key == keys.fetchmaxbytes()) {
    if ((err = GetInt32(value, &i32)) != 0) return err;
    fetchMaxBytes_ = i32;
  } else if (key == keys.fetchminbytes()) {
    if ((err = GetInt32(value, &i32)) != 0) return err;
    fetchMinBytes_ = i32;
  } else if (key == keys.autooffsetreset()) {
    // Case matters here, unlike in GetBool: "Latest" is refused.
    const std::string text(value);
    if (text == "latest") {
      autoOffsetReset_ = kResetLatest;
    } else if (text == "earliest") {
      autoOffsetReset_ = kResetEarliest;
    } else if (text == "none") {
      autoOffsetReset_ = kResetNone;
    } else {
      std::fprintf(
          stderr, "TolvanConfig::SetAutoOffsetReset %s is invalid (latest/earliest/none)\n", value);
      return kInvalid;
    }
  } else if (key == keys.streamsconsumerdefaultstream()) {
    consumerDefaultStream_ = value;
  } else if (key == keys.streamsnegativeoffsetrecordoneof()) {
    if ((err = GetBool(value, &flag)) != 0) return err;
    negativeOffsetRecordOnEof_ = flag;
  } else if (key == keys.maxpollrecords()) {
    if ((err = GetInt32(value, &i32)) != 0) return err;
    maxPollRecords_ = i32;
  } else {
    // An unknown key is an error, so a caller with a mixed set of properties has to pick out the
    // stream keys first.
    std::fprintf(stderr, "TolvanConfig invalid param_name %s (value %s)\n", name, value);
    return kInvalid;
  }
  return 0;
}

// The labels are the same key names that SetConfigParam accepts, so a printed line can be matched
// with the setting that fills it.
void TolvanConfig::Print() const {
  const fs::TolvanConfigDefaults &keys = StreamConfigKeyNames();
  std::printf("***** Printing StreamsConfiguration *****\n");
  PrintText(keys.clientid(), clientId_);
  PrintNumber(keys.streamsrpctimeoutms(), rpcTimeoutMs_);
  PrintFlag(keys.fshardmount(), hardMount_);
  PrintFlag(keys.streamsparallelflushersperpartition(), parallelFlushers_);
  PrintNumber(keys.buffermemory(), bufferMemory_);
  PrintNumber(keys.streamsbuffermaxtimems(), bufferMaxTimeMs_);
  PrintNumber(keys.metadatamaxagems(), metadataMaxAgeMs_);
  PrintText(keys.streamsproducerdefaultstream(), producerDefaultStream_);
  PrintNumber(keys.messagemaxbytes(), messageMaxBytes_);
  PrintText(keys.groupid(), groupId_);
  PrintFlag(keys.enableautocommit(), enableAutoCommit_);
  PrintNumber(keys.autocommitintervalms(), autoCommitIntervalMs_);
  PrintNumber(keys.maxpartitionfetchbytes(), maxPartitionFetchBytes_);
  PrintNumber(keys.fetchminbytes(), fetchMinBytes_);
  std::printf("%s: \t%s\n", keys.autooffsetreset().c_str(), OffsetResetText(autoOffsetReset_));
  PrintText(keys.streamsconsumerdefaultstream(), consumerDefaultStream_);
  std::printf("***** Done printing StreamsConfiguration *****\n");
  // stdout may be buffered when it goes to a file or a pipe; the flush brings the text out at
  // once.
  std::fflush(stdout);
}

}  // namespace tesk
