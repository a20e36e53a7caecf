// Stream administration: streams created as tables of stream type with
// their four column families, access-control expressions and pre-split
// tablets; topics created, edited, deleted and compacted by conditional
// writes of their meta rows; topic metadata and feed statistics read.
// Every operation acts as the caller and closes what it opened.
// tolvan_admin.cpp: topics; stream_creation.cpp: streams and their ACEs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "streams/tolvan_client.h"
#include "tolvancommon.pb.h"

namespace tesk {

class ApiCommonUserInfo;

// The expression of a stream descriptor's permission field: the field, or
// the caller's own "u:<uid>" when it is absent.
bool IsValidStreamDesc(const fs::TolvanStreamDescriptor *descriptor);
// a or b as one expression (postfix "a b |"), keeping a lone one, one that
// is the same in any case, or the public "p".
std::string OrAces(const std::string &a, const std::string &b);
// The six expressions of a stream family and the eight of its table.
void AddCfAces(const std::string &familyName, fs::ColumnFamilyAttr *attr,
               const fs::TolvanStreamDescriptor &descriptor, const fs::CredentialsMsg &creds);
void AddTableAces(const fs::TolvanStreamDescriptor &descriptor, const fs::CredentialsMsg &creds,
                  fs::TableAces *aces);

class TolvanAdmin : public TolvanClient {
 public:
  // Null when the client part could not be made.
  static TolvanAdmin *Create(const TolvanConfig *config, std::unique_ptr<StreamJavaSide> java);
  ~TolvanAdmin() override;

  // 0, 17 (the path exists), 22 (a bad path or descriptor, or no client of
  // the path's cluster), or the error of the failing step. `userInfo`
  // (may be null) is the caller; without it the admin's own identity.
  int CreateStream(const std::string &path, const fs::TolvanStreamDescriptor *descriptor,
                   ApiCommonUserInfo *userInfo);

  int CreateTopic(const std::string &fullName, int32_t numFeeds, int32_t timestampType);
  int CreateTopicWithDefaultFeeds(const std::string &fullName, int32_t timestampType);
  // 2 when the topic is deleted already.
  int DeleteTopic(const std::string &fullName);
  // More partitions (never fewer) and another time-stamp type (1: keep).
  int EditTopic(const std::string &fullName, bool fetchFlag, int32_t numFeeds,
                int32_t timestampType);
  // 22 when the stream does not compact.
  int CompactTopic(const std::string &fullName);
  // The entry with its log-compaction progress.
  int GetTopicMetaEntry(const std::string &fullName, fs::TolvanTopicMetaEntry *out);
  int StatTopicFeed(const std::string &fullName, int32_t partitionId, bool lastRowOnly,
                    fs::TopicFeedStatInfo *out);
  // `caller` (may be null: the admin's identity) is who asks the server.
  int StatFeedsOnTablet(const std::string &streamPath, const fs::FidMsg &tablet,
                        fs::TopicFeedStatResponse *out, ApiCommonUserInfo *caller = nullptr);

 private:
  TolvanAdmin(const TolvanConfig *config, int *err, std::unique_ptr<StreamJavaSide> java);

  // The common start of the topic operations: the names checked and the
  // stream opened (not cached). 0 with `*stream` (the caller closes it),
  // or the error (the stream then closed).
  struct TopicTarget {
    std::string stream;
    std::string topic;
    std::string metaKey;
    CachedStream *entry = nullptr;
    StreamAttributes attributes;
  };
  int OpenTopic(const std::string &fullName, bool checkTopic, TopicTarget *target);
  // The meta row of the target read: 0 with the entry, or the error.
  int FetchTopic(TopicTarget *target, fs::TolvanTopicMetaEntry *entry, bool setIdentity);
  // Reads the topic's row, lets `change` make the row to write (0, with
  // `*write` false when nothing is to be written, or an error) and writes
  // it while the row is as read, reading again after a lost race.
  using TopicChange = std::function<int(const std::string &topic,
                                        const fs::TolvanTopicMetaEntry &old,
                                        fs::TolvanTopicMetaEntry *next, bool *write)>;
  int RewriteTopic(const std::string &fullName, bool fetchFlag, const TopicChange &change);
};

}  // namespace tesk
