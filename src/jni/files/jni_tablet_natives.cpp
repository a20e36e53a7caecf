// Natives that list the tablets of a table's key range (optionally from
// the table's cached full tablet map, with per-tablet space usage) and
// estimate the statistics of a key range from the share of tablets it
// covers.
#include "com_tesk_fs_jni_TeskClient.h"

#include <atomic>
#include <string>

#include "dbserver.pb.h"
#include "jni/files/jni_open_files.h"
#include "jni/files/jni_table_call.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/tablet_maintenance_rpc.h"
#include "table/rpc/table_rpc.h"
#include "table/rpc/tablet_entry.h"
#include "table/table_handle.h"
#include "table/table_layer.h"

namespace tesk {
namespace jni {

namespace {

constexpr uint32_t kTabletsPerLookup = 1000;

std::atomic<uint64_t> g_tabletsListed{0};

// The texts of one of the two listing natives.
struct ListingTexts {
  const char *noTable;
  const char *noStartKey;
  const char *noEndKey;
  const char *prefetch;
};
const ListingTexts kByPath{"GetTablets failed, could not get path name",
                           "GetTablets failed, could not get start key",
                           "GetTablets failed, could not get end key",
                           "gettablets: Prefetching and caching the entire tablet map for fid "
                           "%llu.%llu.%llu"};
const ListingTexts kByFid{"GetTabletsWithFid failed, could not get index fid",
                          "GetTabletsWithFid failed, could not get start key",
                          "GetTabletsWithFid failed, could not get end key",
                          "gettabletswithfid: Prefetching and caching the entire tablet map for "
                          "fid %llu.%llu.%llu"};

// A tablet lies in the range when its start key is not above the end key
// (bytes compared in full; with an empty end key only a tablet that
// starts at the table's beginning).
bool TabletInRange(const fs::TabletDesc &tablet, const std::string &end) {
  return CompareKeys(tablet.startkey(), end) <= 0;
}

// Every tablet of the reply in the range gets its space usage from its
// server, in order, until the first one past the range: 0 or the first
// failure.
int FetchSpaceUsage(FennClient *client, const std::string &end, fs::TabletLookupResponse *reply) {
  for (fs::TabletDesc &tablet : *reply->mutable_tablets()) {
    if (!TabletInRange(tablet, end)) break;
    if (const int error = GetTabletEntrySpaceUsage(client, ToPlainFid(tablet.fid()),
                                                   tablet.mutable_spaceusage())) {
      return error;
    }
  }
  return 0;
}

void TraceFid(const char *format, const PlainFid &fid) {
  TESK_TRACE(JniCommon, Debug, format, static_cast<unsigned long long>(fid.cid),
             static_cast<unsigned long long>(fid.cinum), static_cast<unsigned long long>(fid.uniq));
}

// The tablets from the one holding `start`: from the full map when asked
// (falling back to one lookup page when the map cannot be had), else one
// page of the table server's lookup.
int ListTablets(TableCall &call, const std::string &start, const std::string &end,
                bool withSpaceUsage, bool prefetch, const ListingTexts &texts,
                fs::TabletLookupResponse *reply) {
  TableInfo &info = call.table()->info();
  if (prefetch) {
    TraceFid(texts.prefetch, call.fid());
    const int error = info.GetFullTabletMap(call.client(), start, end, reply);
    if (error == 0) {
      g_tabletsListed.fetch_add(static_cast<uint64_t>(reply->tablets_size()));
      if (withSpaceUsage) info.PopulateTabletStats(reply);
      return 0;
    }
    TESK_TRACE(JniCommon, Error, "GetFullTabletMap failed with error %d", error);
    reply->Clear();
  }
  int error = GetTabletsRPC(call.client(), call.table(), start, kTabletsPerLookup, reply);
  if (error == 0 && reply->status() != 0) error = reply->status();
  if (error != 0) return error;
  g_tabletsListed.fetch_add(static_cast<uint64_t>(reply->tablets_size()));
  return withSpaceUsage ? FetchSpaceUsage(call.client(), end, reply) : 0;
}

// The listing of the table at the call's path, or of `fid` when given.
jbyteArray TabletsNative(JNIEnv *env, TableCall &call, const PlainFid *fid, jbyteArray startKey,
                         jbyteArray endKey, jboolean withSpaceUsage, jboolean prefetch,
                         jobject result, jobject user, const ListingTexts &texts) {
  fs::TabletLookupResponse reply;
  jbyteArray out = nullptr;
  if (startKey == nullptr) {
    TESK_TRACE(JniCommon, Error, "%s", texts.noStartKey);
    call.Fail(kInvalid);
  } else if (endKey == nullptr) {
    TESK_TRACE(JniCommon, Error, "%s", texts.noEndKey);
    call.Fail(kInvalid);
  } else if ((fid == nullptr ? call.Open(user) : call.OpenFid(user, *fid)) == 0) {
    const std::string start = BytesOf(env, startKey), end = BytesOf(env, endKey);
    if (call.Fail(ListTablets(call, start, end, withSpaceUsage == JNI_TRUE,
                              prefetch == JNI_TRUE, texts, &reply)) == 0) {
      out = SerializedBytes(env, reply);
    }
  }
  call.Report(result);
  return out;
}

// The share of the table's rows and bytes that `tablets` of `total`
// tablets hold (nothing of a table that counts no tablets).
fs::TableBasicStats RangeShare(const fs::TableBasicStats &table, uint64_t tablets,
                               uint64_t total) {
  fs::TableBasicStats out;
  const auto share = [&](int64_t whole) {
    return total == 0 ? 0 : static_cast<int64_t>(tablets * static_cast<uint64_t>(whole) / total);
  };
  out.set_numrows(share(table.numrows()));
  out.set_totalsize(share(table.totalsize()));
  out.set_numtablets(static_cast<int64_t>(tablets));
  return out;
}

}  // namespace

uint64_t JniTabletsListed() { return g_tabletsListed.load(); }

}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_gettablets(
    JNIEnv *env, jobject, jlong client, jstring path, jbyteArray startKey, jbyteArray endKey,
    jboolean withSpaceUsage, jboolean prefetch, jobject result, jobject user) {
  TableCall call(env, client, path);
  if (call.path() == nullptr) {
    TESK_TRACE(JniCommon, Error, "%s", kByPath.noTable);
    call.Fail(kInvalid);
    call.Report(result);
    return nullptr;
  }
  return TabletsNative(env, call, nullptr, startKey, endKey, withSpaceUsage, prefetch, result,
                       user, kByPath);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_gettabletswithfid(
    JNIEnv *env, jobject, jlong client, jstring fidText, jbyteArray startKey, jbyteArray endKey,
    jboolean withSpaceUsage, jboolean prefetch, jobject result, jobject user) {
  TableCall call(env, client, nullptr);
  PlainFid fid;
  // Nothing is sent for a text that is not a fid.
  if (call.Fail(JavaFidText(env, fidText, &fid, kByFid.noTable)) != 0) {
    call.Report(result);
    return nullptr;
  }
  return TabletsNative(env, call, &fid, startKey, endKey, withSpaceUsage, prefetch, result, user,
                       kByFid);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_getscanrangestats(
    JNIEnv *env, jobject, jlong client, jstring path, jstring indexFid, jbyteArray startKey,
    jbyteArray endKey, jobject result, jobject user) {
  TableCall call(env, client, path);
  jbyteArray out = nullptr;
  const bool keys = startKey != nullptr && endKey != nullptr;
  if (call.PathRead(path, "GetScanRangeStats failed, table path cannot be null",
                    "GetScanRangeStats failed, could not get table path") &&
      !keys) {
    TESK_TRACE(JniCommon, Error, "%s",
               startKey == nullptr ? "GetScanRangeStats failed, could not get start key"
                                   : "GetScanRangeStats failed, could not get end key");
    call.Fail(kInvalid);
  }
  if (call.status() == 0 &&
      OpenPathOrIndex(env, call, indexFid, user,
                      "GetScanRangeStats failed, could not get index fid") == 0) {
    const std::string start = BytesOf(env, startKey), end = BytesOf(env, endKey);
    TableInfo &info = call.table()->info();
    const fs::TableBasicStats table = info.GetTableBasicStats();
    fs::TableBasicStats answer;
    if (start.empty() && end.empty()) {
      TraceFid("getscanrangestats: start key and end key are empty, returning full table stats "
               "from the inode for fid %llu.%llu.%llu",
               call.fid());
      answer = table;
    } else {
      TraceFid("getscanrangestats: Prefetching and caching the entire tablet map for fid "
               "%llu.%llu.%llu",
               call.fid());
      fs::TabletLookupResponse tablets;
      uint32_t inRange = 0;
      uint64_t total = 0;
      const int error = info.GetFullTabletMap(call.client(), start, end, &tablets);
      if (error == 0) {
        inRange = static_cast<uint32_t>(tablets.tablets_size());
        total = tablets.totaltablets();
      } else {
        TESK_TRACE(JniCommon, Error, "GetFullTabletMap failed with error %d", error);
        call.Fail(info.CountTabletsInRange(call.client(), start, end, &inRange));
        total = static_cast<uint64_t>(table.numtablets());
      }
      answer = RangeShare(table, inRange, total);
      TESK_TRACE(JniCommon, Debug,
                 "getscanrangestats: numRangeTablets %d numTotalTablets %d numRows %ld "
                 "totalSize %ld",
                 static_cast<int>(inRange), static_cast<int>(total),
                 static_cast<long>(answer.numrows()), static_cast<long>(answer.totalsize()));
    }
    if (call.status() == 0) out = SerializedBytes(env, answer);
  }
  call.Report(result);
  return out;
}

}  // extern "C"
