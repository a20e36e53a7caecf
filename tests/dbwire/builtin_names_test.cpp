// Every default of the built-in name tables, read through the generated
// accessors of a fresh instance. A mistyped default survives any round
// trip (defaults are never written), so each one is checked here.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dbserver.pb.h"
#include "ostracommon.pb.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace {

// Ties one field of message type M to the text its accessor must return when the field is unset.
// Numbers are held as text too, so strings and integers share one table shape and one comparison.
// Because M is part of the type, a table built for one message cannot be read against another.
template <typename M>
struct DefaultCase {
  // Serves as a label: it is printed after "field " when a comparison fails, and nothing here
  // compares it with the message's descriptor. The accessor in read decides what is tested, so
  // keep the two in step when adding a row, or a failure will point at the wrong field.
  int field;
  // Returns by value. A lambda written as `return m.text1();` deduces a plain std::string even if
  // the accessor hands out a reference, so the result does not depend on how long the message
  // lives.
  std::function<std::string(const M &)> read;
  // Compared byte for byte, so case, dots, trailing punctuation and leading blanks all count:
  // "pmap." and "pmap" are different values.
  std::string expected;
};

// Turns a numeric default into decimal text for a DefaultCase row. Signedness and width come from
// the accessor's own type, so the expected text checks them in part: a signed -1 gives "-1", while
// an unsigned 64-bit field holding the same bits would give "18446744073709551615".
template <typename T>
std::string Num(T value) {
  // Unary plus promotes narrow types and unscoped enums to an integer type before the call, so
  // bool true becomes "1". Types of int size or wider keep their type, which lets a 64-bit value
  // through without truncation.
  return std::to_string(+value);
}

namespace dbinternal {
using M = fs::DBInternalDefaults;
// Several rows come in neighbouring pairs whose second text ends one byte value higher, such as
// "cf.nm" and "cf.nn", or "repl.path" and "repl.pati". The range test at the end of the file
// depends on that relation, so editing one half of such a pair means editing the other. The
// odd-looking spellings ("fieldpati", "securitypolicz", "datamask.columo") are these upper halves
// and must not be corrected. Numbering has gaps, for example from 26 to 31, and rows are checked
// independently of their order.
const DefaultCase<M> kDBInternal[] = {
    {1, [](const M &m) { return m.text1(); }, "tabletmap"},
    {2, [](const M &m) { return m.text2(); }, "schema"},
    {3, [](const M &m) { return m.text3(); }, "copycursors.idx"},
    {4, [](const M &m) { return m.text4(); }, "stats"},
    {5, [](const M &m) { return m.text5(); }, "tablestats"},
    {6, [](const M &m) { return m.text6(); }, "pmap."},
    {7, [](const M &m) { return m.text7(); }, "startkey."},
    {8, [](const M &m) { return m.text8(); }, "endkey."},
    {9, [](const M &m) { return m.text9(); }, "split."},
    {10, [](const M &m) { return m.text10(); }, "delfid."},
    {11, [](const M &m) { return m.text11(); }, "postSplitCopy"},
    {12, [](const M &m) { return m.text12(); }, "merge"},
    {13, [](const M &m) { return m.text13(); }, "flushedfid."},
    {14, [](const M &m) { return m.text14(); }, "splittable"},
    {15, [](const M &m) { return m.text15(); }, "%04x"},
    {16, [](const M &m) { return Num(m.num16()); }, "4"},
    {17, [](const M &m) { return m.text17(); }, "ip."},
    {18, [](const M &m) { return m.text18(); }, "i."},
    {19, [](const M &m) { return m.text19(); }, "f."},
    {20, [](const M &m) { return Num(m.num20()); }, "8"},
    {21, [](const M &m) { return m.text21(); }, "cf.nm"},
    {22, [](const M &m) { return m.text22(); }, "cf.nn"},
    {23, [](const M &m) { return m.text23(); }, "cf.id"},
    {24, [](const M &m) { return m.text24(); }, "cf.ie"},
    {25, [](const M &m) { return m.text25(); }, "cf.mxid"},
    {26, [](const M &m) { return m.text26(); }, "cf.mxie"},
    {31, [](const M &m) { return m.text31(); }, "attr"},
    {32, [](const M &m) { return m.text32(); }, "ace."},
    {33, [](const M &m) { return m.text33(); }, "ace.cf"},
    {34, [](const M &m) { return m.text34(); }, "ace.col.cf"},
    {35, [](const M &m) { return m.text35(); }, "ace.defaultcf"},
    {36, [](const M &m) { return m.text36(); }, "ace.defaultcg"},
    {50, [](const M &m) { return m.text50(); }, "acf"},
    {51, [](const M &m) { return m.text51(); }, ""},
    {52, [](const M &m) { return m.text52(); }, "default"},
    {71, [](const M &m) { return m.text71(); }, "repl.idx"},
    {72, [](const M &m) { return m.text72(); }, "repl.idy"},
    {73, [](const M &m) { return m.text73(); }, "repl.path"},
    {74, [](const M &m) { return m.text74(); }, "repl.pati"},
    {75, [](const M &m) { return m.text75(); }, "repl.maxidx"},
    {76, [](const M &m) { return m.text76(); }, "upstream.idx"},
    {77, [](const M &m) { return m.text77(); }, "upstream.idy"},
    {78, [](const M &m) { return m.text78(); }, "upstream.path"},
    {79, [](const M &m) { return m.text79(); }, "upstream.pati"},
    {80, [](const M &m) { return m.text80(); }, "upstream.maxidx"},
    {81, [](const M &m) { return m.text81(); }, "repl.qual"},
    {82, [](const M &m) { return m.text82(); }, "repl.quam"},
    {85, [](const M &m) { return m.text85(); }, "key.index.idx"},
    {90, [](const M &m) { return m.text90(); }, "uuid"},
    {100, [](const M &m) { return m.text100(); }, "jfp.id"},
    {101, [](const M &m) { return m.text101(); }, "jfp.ie"},
    {102, [](const M &m) { return m.text102(); }, "repl.si.fieldinfo"},
    {103, [](const M &m) { return m.text103(); }, "repl.si.fieldinfp"},
    {121, [](const M &m) { return m.text121(); }, "copytableprogresspct"},
    {122, [](const M &m) { return m.text122(); }, "cursor."},
    {123, [](const M &m) { return m.text123(); }, "b."},
    {124, [](const M &m) { return m.text124(); }, "t."},
    {125, [](const M &m) { return m.text125(); }, "d."},
    {126, [](const M &m) { return Num(m.num126()); }, "2"},
    {131, [](const M &m) { return m.text131(); }, "fieldpath.idx"},
    {132, [](const M &m) { return m.text132(); }, "fieldpati"},
    {133, [](const M &m) { return m.text133(); }, "fieldpath.maxidx"},
    {134, [](const M &m) { return m.sireplicatype(); }, "teskdb.si"},
    {135, [](const M &m) { return m.changelogreplicatype(); }, "ChangeLog"},
    {136, [](const M &m) { return m.lcindexreplicatype(); }, "lcindex"},
    {141, [](const M &m) { return m.text141(); }, "%016llx"},
    {142, [](const M &m) { return Num(m.num142()); }, "16"},
    {143, [](const M &m) { return Num(m.num143()); }, "8"},
    {144, [](const M &m) { return m.text144(); }, "iq"},
    {145, [](const M &m) { return m.text145(); }, "securitypolicy.table"},
    {146, [](const M &m) { return m.text146(); }, "securitypolicy.cf"},
    {147, [](const M &m) { return m.text147(); }, "securitypolicy.column"},
    {148, [](const M &m) { return m.text148(); }, "securitypolicy."},
    {149, [](const M &m) { return m.text149(); }, "securitypolicz"},
    {150, [](const M &m) { return m.text150(); }, "securitypolicy.column."},
    {151, [](const M &m) { return m.text151(); }, "securitypolicy.columo"},
    {152, [](const M &m) { return m.text152(); }, "datamask.column"},
    {153, [](const M &m) { return m.text153(); }, "datamask.columo"},
    {160, [](const M &m) { return m.text160(); }, "s3bucketstats"},
    {161, [](const M &m) { return m.text161(); }, "olt.startkey."},
};
}  // namespace dbinternal

namespace tolvaninternal {
using M = fs::TolvanInternalDefaults;
// Some rows agree numerically and should be changed together. 4095 is 0xfff, the largest value
// "%03x" prints in three digits (4096 would print as "1000"), and field 13 is 3. Field 17 is the
// hexadecimal form of field 18, 2^63 - 1, and has 16 digits, the value of field 16. Texts such as
// "T" and "U", "L" and "M", "a" and "b", or ":" and ";" are adjacent byte values; the range test
// below reads DBInternalDefaults, so for this message that adjacency is pinned by these rows
// alone.
const DefaultCase<M> kTolvanInternal[] = {
    {1, [](const M &m) { return m.topicmetafamily(); }, "topicMeta"},
    {2, [](const M &m) { return m.messagefamily(); }, "default"},
    {3, [](const M &m) { return m.cursorfamily(); }, "cursors"},
    {4, [](const M &m) { return m.assignfamily(); }, "partitionAssigns"},
    {6, [](const M &m) { return Num(m.maxpartitions()); }, "4095"},
    {7, [](const M &m) { return Num(m.num7()); }, "-1"},
    {8, [](const M &m) { return Num(m.scanlookback()); }, "64"},
    {9, [](const M &m) { return Num(m.notimestamp()); }, "-1"},
    {10, [](const M &m) { return Num(m.defaulttimestamptype()); }, "2"},
    {11, [](const M &m) { return m.partitionletter(); }, "p"},
    {12, [](const M &m) { return m.partitionformat(); }, "%03x"},
    {13, [](const M &m) { return Num(m.partitionwidth()); }, "3"},
    {15, [](const M &m) { return m.text15(); }, "%016llx"},
    {16, [](const M &m) { return Num(m.seqwidth()); }, "16"},
    {17, [](const M &m) { return m.maxseqtext(); }, "7fffffffffffffff"},
    {18, [](const M &m) { return Num(m.maxseq()); }, "9223372036854775807"},
    {19, [](const M &m) { return Num(m.num19()); }, "0"},
    {20, [](const M &m) { return m.text20(); }, "%08x"},
    {21, [](const M &m) { return Num(m.topicuniqwidth()); }, "8"},
    {22, [](const M &m) { return m.topicletter(); }, "T"},
    {23, [](const M &m) { return m.topicendletter(); }, "U"},
    {24, [](const M &m) { return m.lowletter(); }, "L"},
    {25, [](const M &m) { return m.lowendletter(); }, "M"},
    {30, [](const M &m) { return m.text30(); }, "TOLVAN_TABLE"},
    {31, [](const M &m) { return m.text31(); }, "TOLVAN_AUTO_CREATE_TOPICS_ENABLE"},
    {32, [](const M &m) { return m.text32(); }, "TOLVAN_DEFAULT_PARTITIONS_PER_TOPIC"},
    {33, [](const M &m) { return m.cursorletter(); }, "c"},
    {34, [](const M &m) { return m.text34(); }, "d"},
    {35, [](const M &m) { return m.groupletter(); }, "G"},
    {36, [](const M &m) { return m.text36(); }, "C"},
    {37, [](const M &m) { return m.text37(); }, "%03x"},
    {38, [](const M &m) { return Num(m.num38()); }, "3"},
    {39, [](const M &m) { return m.topicnameletter(); }, "t"},
    {40, [](const M &m) { return m.text40(); }, ":"},
    {41, [](const M &m) { return m.text41(); }, ";"},
    {42, [](const M &m) { return Num(m.keynum42()); }, "0"},
    {43, [](const M &m) { return Num(m.keynum43()); }, "2"},
    {44, [](const M &m) { return Num(m.keynum44()); }, "8"},
    {101, [](const M &m) { return m.topicuniqfield(); }, "topicUniq"},
    {102, [](const M &m) { return m.updateseqfield(); }, "updateSeq"},
    {103, [](const M &m) { return m.isdeletedfield(); }, "isDeleted"},
    {104, [](const M &m) { return m.feedidsfield(); }, "feedIds"},
    {105, [](const M &m) { return m.tagfield(); }, "tag"},
    {106, [](const M &m) { return m.updateseqpath(); }, "v.updateSeq"},
    {107, [](const M &m) { return m.text107(); }, "v.isDeleted"},
    {108, [](const M &m) { return m.text108(); }, "v.topicUniq"},
    {109, [](const M &m) { return m.text109(); }, "v.feedIds"},
    {110, [](const M &m) { return m.msgfield110(); }, "m"},
    {111, [](const M &m) { return m.keyfield(); }, "k"},
    {112, [](const M &m) { return m.valuefield(); }, "v"},
    {113, [](const M &m) { return m.msgfield113(); }, "p"},
    {114, [](const M &m) { return m.msgfield114(); }, "c"},
    {115, [](const M &m) { return m.msgfield115(); }, "t"},
    {116, [](const M &m) { return m.msgfield116(); }, "d"},
    {117, [](const M &m) { return m.headersfield(); }, "h"},
    {118, [](const M &m) { return m.text118(); }, "o"},
    {119, [](const M &m) { return m.msgfield119(); }, "i"},
    {120, [](const M &m) { return m.msgfield120(); }, "s"},
    {121, [](const M &m) { return m.cursorfield121(); }, "c"},
    {122, [](const M &m) { return m.cursorfield122(); }, "t"},
    {123, [](const M &m) { return m.cursorfield123(); }, "md"},
    {125, [](const M &m) { return m.assignletter(); }, "a"},
    {126, [](const M &m) { return m.assignendletter(); }, "b"},
    {127, [](const M &m) { return m.cursorpath127(); }, "v.aS"},
    {128, [](const M &m) { return m.cursorfield128(); }, "aS"},
    {129, [](const M &m) { return m.groupcountfield(); }, "nF"},
    {130, [](const M &m) { return m.text130(); }, "v.nF"},
    {131, [](const M &m) { return Num(m.keyprefixchar()); }, "3"},
    {132, [](const M &m) { return Num(m.num132()); }, "15"},
    {133, [](const M &m) { return m.lcstatsfield(); }, "lcStats"},
    {134, [](const M &m) { return m.lcnumfeedsfield(); }, "lcNumFeeds"},
    {135, [](const M &m) { return m.lcfeedidfield(); }, "lcFeedId"},
    {136, [](const M &m) { return m.lastlctimefield(); }, "lastLcTime"},
    {137, [](const M &m) { return m.lastlccompacttimefield(); }, "lastLcCompactTime"},
    {138, [](const M &m) { return m.lcstatusfield(); }, "lcStatus"},
    {141, [](const M &m) { return m.text141(); }, "v.tag"},
    {142, [](const M &m) { return m.upstreamdescfield(); }, "upstreamDesc"},
    {143, [](const M &m) { return m.cfnamesfield(); }, "columnFamilyNames"},
    {144, [](const M &m) { return m.cfidsfield(); }, "columnFamilyIds"},
    {145, [](const M &m) { return m.cfjsonpathsfield(); }, "columnFamilyJsonPaths"},
    {146, [](const M &m) { return m.clusternamefield(); }, "clusterName"},
    {147, [](const M &m) { return m.tablepathfield(); }, "tablePath"},
    {148, [](const M &m) { return m.tableuuidfield(); }, "tableUuid"},
    {149, [](const M &m) { return m.ispausedfield(); }, "isPaused"},
    {150, [](const M &m) { return m.idxfield(); }, "idx"},
    {151, [](const M &m) { return m.replicaidxfield(); }, "replicaIdxInUpstream"},
    {152, [](const M &m) { return m.multiversionfield(); }, "multiversion"},
    {154, [](const M &m) { return m.ttypefield(); }, "ttype"},
    {156, [](const M &m) { return m.cdcinfofield(); }, "cdcInfo"},
    {157, [](const M &m) { return m.prevdatatypefield(); }, "prevDataType"},
    {158, [](const M &m) { return m.newdatatypefield(); }, "newDataType"},
    {159, [](const M &m) { return m.includefieldsfield(); }, "includeFields"},
    {160, [](const M &m) { return m.familyfield(); }, "family"},
    {161, [](const M &m) { return m.qualifiersfield(); }, "qualifiers"},
    {162, [](const M &m) { return m.versionfield(); }, "version"},
    {170, [](const M &m) { return m.text170(); }, "n"},
    {171, [](const M &m) { return m.text171(); }, "o"},
    {175, [](const M &m) { return Num(m.keynum175()); }, "16"},
    {176, [](const M &m) { return Num(m.keynum176()); }, "1"},
    {181, [](const M &m) { return m.keytext181(); }, "ip"},
    {185, [](const M &m) { return m.text185(); }, "mS"},
    {195, [](const M &m) { return m.msgfield195(); }, "e"},
    {196, [](const M &m) { return m.text196(); }, "mp"},
    {197, [](const M &m) { return m.expireidprodfield(); }, "expireIdProd"},
};
}  // namespace tolvaninternal

namespace tolvanconfig {
using M = fs::TolvanConfigDefaults;
// These rows are all strings, so Num is not needed. Accessor names are lower case with the dots
// squeezed out, which means the expected text cannot be rebuilt from them: fshardmount() must give
// "fs.tesk.hardmount", with a middle segment the accessor lacks, and
// streamsnegativeoffsetrecordoneof() ends in "on.eof". Treat the literal as the reference when a
// row is edited.
const DefaultCase<M> kTolvanConfig[] = {
    {1, [](const M &m) { return m.clientid(); }, "client.id"},
    {2, [](const M &m) { return m.streamsparallelflushersperpartition(); },
     "streams.parallel.flushers.per.partition"},
    {3, [](const M &m) { return m.buffermemory(); }, "buffer.memory"},
    {4, [](const M &m) { return m.streamsbuffermaxtimems(); }, "streams.buffer.max.time.ms"},
    {5, [](const M &m) { return m.metadatamaxagems(); }, "metadata.max.age.ms"},
    {6, [](const M &m) { return m.streamspartitionerclass(); }, "streams.partitioner.class"},
    {7, [](const M &m) { return m.streamsproducerdefaultstream(); },
     "streams.producer.default.stream"},
    {8, [](const M &m) { return m.messagemaxbytes(); }, "message.max.bytes"},
    {9, [](const M &m) { return m.enableidempotence(); }, "enable.idempotence"},
    {10, [](const M &m) { return m.groupid(); }, "group.id"},
    {11, [](const M &m) { return m.enableautocommit(); }, "enable.auto.commit"},
    {12, [](const M &m) { return m.autocommitintervalms(); }, "auto.commit.interval.ms"},
    {13, [](const M &m) { return m.maxpartitionfetchbytes(); }, "max.partition.fetch.bytes"},
    {14, [](const M &m) { return m.fetchminbytes(); }, "fetch.min.bytes"},
    {15, [](const M &m) { return m.autooffsetreset(); }, "auto.offset.reset"},
    {16, [](const M &m) { return m.streamsconsumerdefaultstream(); },
     "streams.consumer.default.stream"},
    {17, [](const M &m) { return m.streamsrecordstripstreampath(); },
     "streams.record.strip.streampath"},
    {18, [](const M &m) { return m.streamsconsumerbuffermemory(); },
     "streams.consumer.buffer.memory"},
    {19, [](const M &m) { return m.fetchmaxwaitms(); }, "fetch.max.wait.ms"},
    {20, [](const M &m) { return m.streamsnegativeoffsetrecordoneof(); },
     "streams.negativeoffset.record.on.eof"},
    {21, [](const M &m) { return m.maxpollrecords(); }, "max.poll.records"},
    {22, [](const M &m) { return m.fetchmaxbytes(); }, "fetch.max.bytes"},
    {23, [](const M &m) { return m.streamsclientsidepartitionassignment(); },
     "streams.clientside.partition.assignment"},
    {24, [](const M &m) { return m.partitionassignmentstrategy(); },
     "partition.assignment.strategy"},
    {25, [](const M &m) { return m.streamsclientsidepartitionassignmentinternalstream(); },
     "streams.clientside.partition.assignment.internal.stream"},
    {31, [](const M &m) { return m.streamsrpctimeoutms(); }, "streams.rpc.timeout.ms"},
    {32, [](const M &m) { return m.fshardmount(); }, "fs.tesk.hardmount"},
};
}  // namespace tolvanconfig

namespace ostra {
using M = fs::OSTRADefaults;
// The two leading blanks in fields 17 to 20 and 32 are part of the values. A blank is 0x20, below
// "#" (0x23), "%" (0x25), digits and letters, so in byte order these texts come before the other
// texts of the table; trimming them would change that order. Some texts occur under two fields
// ("#U" in 7 and 71, "#Part-" in 8 and 72), and each field is checked separately, so a change to
// one copy leaves the other row standing.
const DefaultCase<M> kOstra[] = {
    {1, [](const M &m) { return m.text1(); }, "#V"},
    {2, [](const M &m) { return m.versionmarker(); }, "#W"},
    {3, [](const M &m) { return Num(m.versionidlen()); }, "10"},
    {4, [](const M &m) { return Num(m.num4()); }, "2"},
    {5, [](const M &m) { return Num(m.num5()); }, "0"},
    {6, [](const M &m) { return m.text6(); }, "%"},
    {7, [](const M &m) { return m.text7(); }, "#U"},
    {8, [](const M &m) { return m.text8(); }, "#Part-"},
    {9, [](const M &m) { return Num(m.num9()); }, "6"},
    {17, [](const M &m) { return m.text17(); }, "  _tesk.internal.bkt.props"},
    {18, [](const M &m) { return m.text18(); }, "  _tesk.internal.bkt.policy"},
    {19, [](const M &m) { return m.text19(); }, "  _tesk.internal.bkt.cors"},
    {20, [](const M &m) { return m.text20(); }, "  _tesk.internal.bkt.lifecycle"},
    {32, [](const M &m) { return m.text32(); }, "  _tesk.internal.end"},
    {33, [](const M &m) { return m.text33(); }, "props"},
    {34, [](const M &m) { return m.text34(); }, "bucket.lifecycle"},
    {35, [](const M &m) { return m.text35(); }, "bucket.notification"},
    {36, [](const M &m) { return m.text36(); }, "bucket.sse"},
    {37, [](const M &m) { return m.text37(); }, "bucket.tagging"},
    {38, [](const M &m) { return m.text38(); }, "pwn"},
    {39, [](const M &m) { return m.text39(); }, "pwi"},
    {40, [](const M &m) { return m.text40(); }, "tesk.bucket.delete.in.progress"},
    {41, [](const M &m) { return m.text41(); }, "cors"},
    {42, [](const M &m) { return m.text42(); }, "inProgress"},
    {43, [](const M &m) { return m.text43(); }, "novn"},
    {44, [](const M &m) { return m.text44(); }, "dm"},
    {45, [](const M &m) { return m.text45(); }, "pm"},
    {46, [](const M &m) { return m.text46(); }, "upload"},
    {47, [](const M &m) { return m.text47(); }, "objPart"},
    {48, [](const M &m) { return m.text48(); }, "mpc"},
    {49, [](const M &m) { return m.text49(); }, "mpp"},
    {50, [](const M &m) { return m.text50(); }, "data"},
    {51, [](const M &m) { return m.text51(); }, "size"},
    {52, [](const M &m) { return m.text52(); }, "mtime"},
    {53, [](const M &m) { return m.text53(); }, "etag"},
    {54, [](const M &m) { return m.text54(); }, "fid"},
    {55, [](const M &m) { return m.text55(); }, "tv"},
    {56, [](const M &m) { return m.text56(); }, "t#"},
    {57, [](const M &m) { return m.text57(); }, "acl"},
    {58, [](const M &m) { return m.text58(); }, "olm"},
    {59, [](const M &m) { return m.text59(); }, "olr"},
    {60, [](const M &m) { return m.text60(); }, "oll"},
    {61, [](const M &m) { return m.text61(); }, "ek"},
    {62, [](const M &m) { return m.text62(); }, "ekiv"},
    {63, [](const M &m) { return m.text63(); }, "ekalgo"},
    {64, [](const M &m) { return m.text64(); }, "poc"},
    {65, [](const M &m) { return m.text65(); }, "content-type"},
    {66, [](const M &m) { return m.text66(); }, "byPassGov"},
    {67, [](const M &m) { return m.text67(); }, "fct"},
    {68, [](const M &m) { return m.text68(); }, "piec"},
    {69, [](const M &m) { return m.text69(); }, "pn"},
    {70, [](const M &m) { return m.text70(); }, "pr"},
    {71, [](const M &m) { return m.text71(); }, "#U"},
    {72, [](const M &m) { return m.text72(); }, "#Part-"},
    {95, [](const M &m) { return m.text95(); }, "a"},
    {101, [](const M &m) { return m.text101(); }, "c"},
    {102, [](const M &m) { return m.text102(); }, "g"},
    {128, [](const M &m) { return m.text128(); }, "osdef"},
    {129, [](const M &m) { return m.oltfamily(); }, "oltdef"},
    {130, [](const M &m) { return m.text130(); }, "olt"},
    {131, [](const M &m) { return m.text131(); }, "odt"},
    {132, [](const M &m) { return m.text132(); }, "f2o"},
    {133, [](const M &m) { return m.text133(); }, "fidevent.db"},
    {134, [](const M &m) { return m.eventfamily(); }, "DefaultCf"},
    {135, [](const M &m) { return m.text135(); }, "C"},
    {136, [](const M &m) { return m.text136(); }, "lc"},
};
}  // namespace ostra

// Checks one table twice, against a newly built message and against one parsed from empty input.
// Taking the array by reference lets the compiler deduce both M and N, so the loops cover the
// whole table without a separate count. The return type has to stay void because ASSERT_TRUE
// leaves the function with a bare return. Failures are reported at lines in this helper, so the
// test name and the field label tell which table and row went wrong.
template <typename M, size_t N>
void ExpectDefaults(const DefaultCase<M> (&cases)[N]) {
  // The same object is used for the reads and then for the size check. That order matters: a size
  // of zero after the loop also shows that reading a default does not mark its field as present.
  M fresh;
  for (const auto &c : cases) {
    // EXPECT rather than ASSERT, so one run lists every mismatched row instead of stopping at the
    // first.
    EXPECT_EQ(c.read(fresh), c.expected) << "field " << c.field;
  }
  // Defaults are content, not data: nothing is present, nothing is written.
  EXPECT_EQ(fresh.ByteSizeLong(), 0u);
  // SerializeAsString also returns an empty string when serialization fails, so this line alone
  // would not prove that there was nothing to write. The zero byte size checked just before
  // supplies that part.
  EXPECT_TRUE(fresh.SerializeAsString().empty());
  // Covers the receiving side: a sender that set nothing transmits zero bytes, and the reader must
  // still see every listed default. Parsing would return false if the message had a required
  // field, since empty input cannot supply one. In that case the ASSERT stops here, before the
  // second loop runs.
  M parsed;
  ASSERT_TRUE(parsed.ParseFromString(""));
  // Repeats the whole table, because parsing clears the message first and the defaults must be
  // what the accessors return after that as well.
  for (const auto &c : cases) {
    EXPECT_EQ(c.read(parsed), c.expected) << "field " << c.field;
  }
}

// M is deduced as fs::DBInternalDefaults from the table's element type. Covering another message
// takes a table in its own namespace, where M can be aliased again without a clash, and one more
// test like this.
TEST(BuiltInNames, TableServerDefaults) { ExpectDefaults(dbinternal::kDBInternal); }

// A separate test per table keeps results apart: a failed ASSERT inside the helper ends that
// table's check, while the other tables still run.
TEST(BuiltInNames, StreamVocabularyDefaults) {
  ExpectDefaults(tolvaninternal::kTolvanInternal);
}

TEST(BuiltInNames, StreamConfigurationKeyNames) {
  ExpectDefaults(tolvanconfig::kTolvanConfig);
}

TEST(BuiltInNames, ObjectStoreDefaults) { ExpectDefaults(ostra::kOstra); }

// Looks at what the tables cannot show: how defaults behave once a field has been written. It
// covers clearing a field, changing one instance while others are created, and restoring a text
// with leading blanks. The expected literals repeat table rows, so a deliberate change to one of
// these defaults has to be made in both places.
TEST(BuiltInNames, ClearingAFieldBringsBackItsDefault) {
  fs::TolvanInternalDefaults vocabulary;
  // The value must differ from the default "default"; otherwise the read after the clear would
  // succeed even if clearing did nothing.
  vocabulary.set_messagefamily("d");
  EXPECT_EQ(vocabulary.messagefamily(), "d");
  vocabulary.clear_messagefamily();
  // Clearing brings back the declared default, not an empty string.
  EXPECT_EQ(vocabulary.messagefamily(), "default");
  // The text alone cannot tell a cleared field from one explicitly set to "default". Presence can:
  // an explicitly set field would report true here and would be written out.
  EXPECT_FALSE(vocabulary.has_messagefamily());

  // An override must stay inside its own instance. If setting the field altered a default shared
  // between messages, the new instances below would read "other".
  fs::DBInternalDefaults changed;
  changed.set_changelogreplicatype("other");
  // The temporary message lives until the end of the full expression, which includes the
  // comparison. Keeping the accessor's result by reference for a later statement would lose that
  // guarantee.
  EXPECT_EQ(fs::DBInternalDefaults().changelogreplicatype(), "ChangeLog");
  EXPECT_FALSE(fs::DBInternalDefaults().has_changelogreplicatype());

  // Uses a default that starts with two blanks, so a restore that trimmed or rebuilt the text
  // would show up.
  fs::OSTRADefaults ostra;
  ostra.set_text17("x");
  ostra.clear_text17();
  EXPECT_EQ(ostra.text17(), "  _tesk.internal.bkt.props");
}

// Each pair: a key text and the exclusive upper bound of the range of keys
// that begin with its leading part.
TEST(BuiltInNames, RangeBoundsSortAfterEveryKeyOfTheirRange) {
  const fs::DBInternalDefaults d;
  // The texts are copied into the pairs. The first element need not be the bare prefix:
  // "fieldpath.idx" goes with "fieldpati", whose range is everything starting with "fieldpath". A
  // text can also play both roles: "ace.defaultcg" bounds "ace.defaultcf" and is itself a key
  // under the bound "acf". A new key and bound in the message need a pair here to be covered.
  const std::pair<std::string, std::string> pairs[] = {
      {d.text21(), d.text22()},   {d.text23(), d.text24()},
      {d.text25(), d.text26()},   {d.text35(), d.text36()},
      {d.text36(), d.text50()},   {d.text71(), d.text72()},
      {d.text73(), d.text74()},   {d.text76(), d.text77()},
      {d.text78(), d.text79()},   {d.text81(), d.text82()},
      {d.text100(), d.text101()}, {d.text102(), d.text103()},
      {d.text131(), d.text132()}, {d.text148(), d.text149()},
      {d.text150(), d.text151()}, {d.text152(), d.text153()},
  };
  for (const auto &[key, bound] : pairs) {
    // Guards the next statement, since back() on an empty string is undefined and size() - 1 would
    // wrap around. As an ASSERT it ends the whole test, so later pairs are not examined.
    ASSERT_FALSE(bound.empty());
    // Recovers the shared prefix from the bound by lowering its last byte by one: "cf.nn" gives
    // "cf.nm", "acf" gives "ace", "securitypolicz" gives "securitypolicy". This assumes the last
    // byte is not zero, because lowering that would yield 0xff and a prefix sorting after the
    // bound.
    std::string leading = bound.substr(0, bound.size() - 1) +
                          static_cast<char>(bound.back() - 1);
    // Compares just the first leading.size() bytes of the key, so a longer key passes:
    // "ace.defaultcg" against "ace" looks at three bytes. A key shorter than the prefix compares
    // unequal and fails rather than reading past its end.
    EXPECT_EQ(key.compare(0, leading.size(), leading), 0) << key << " " << bound;
    // std::string orders by unsigned byte value at the first difference. For "fieldpath.idx" and
    // "fieldpati" that is index 8, where "h" is below "i", so the longer key still sorts first.
    EXPECT_LT(key, bound);
    // Stands in for a very late key of the range, with the highest byte value after the prefix.
    // "cf.nm" followed by 0xff 0xff is still below "cf.nn", because the comparison is settled at
    // "m" against "n" and whatever follows has no effect. That is why the bound can be used as an
    // exclusive end for keys of any length.
    EXPECT_LT(leading + "\xff\xff", bound) << bound;
  }
}

}  // namespace
}  // namespace tesk
