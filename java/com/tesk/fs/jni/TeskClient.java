package com.tesk.fs.jni;

// The file-system client of one cluster: the native client is held as a
// number that every other native takes back.
public class TeskClient {
  // Location servers: addresses (4 or 16 bytes each), the port of each
  // address, and per host how many of the addresses are its own.
  public native long OpenClient(String clusterName, byte[][] ips, int[] ports, long[] ipCounts,
      String defaultText, boolean flag, FennClientInitParams params, Object result);
  public native long OpenClient2(String clusterName, byte[][] ips, int[] ports, long[] ipCounts,
      String defaultText, boolean flag, FennClientInitParams params, String buildVersion,
      String patchVersion, boolean bailOutOnMismatch, Object result);
  public native void CloseClient(long client);

  // Client and process: a Java user's uid, groups and impersonation
  // message filled in (0, -1 or an error); the process identity names
  // reset; the cluster groups as a serialized ClusterGroupListResponse;
  // user ids resolved locally from now on; the read-ahead pages waiting
  // in the page pool (and a total that is not kept: 0); the cluster's
  // capacity; the ZooKeeper connect text (cached for 30 minutes).
  public native int GetUserInfo(long client, TeskUserInfo user);
  public native void cleanup();
  public native byte[] fetchGNSClusters(long client);
  public native void forceLocalResolution(long client);
  public native int getNumAvailRAPages();
  public native int getNumRAPages();
  public native JNIFsStatus getStatus(long client);
  public native String getZkConnectString(long client, boolean useCache);

  // Snapshots, volume links, and where containers, volumes and gateways
  // live. The int natives return 0, -1 for a missing or unusable argument,
  // or the error; the others return null with the error in the result
  // object. getFidServers gives (IPv4 address << 32 | port) per server.
  public native int createSnapshotLite(long client, String volumeName, int volumeId,
      int rootCid, String snapshotName, boolean flag, int number, String userName,
      TeskUserInfo user, int capability);
  public native int createSnapshot(long client, String volumeName, int volumeId, int rootCid,
      String snapshotName, boolean flag, int number, String userName, TeskUserInfo user);
  public native int createVolLink(long client, String volumeName, String linkPath,
      boolean writable, boolean secondFlag, TeskUserInfo user);
  public native int deleteVolLink(long client, String linkPath, TeskUserInfo user);
  // The location server's serialized ContainerLookupResponse.
  public native byte[] getContainerInfo(long client, int[] cids, Object result,
      TeskUserInfo user);
  public native long[] getFidServers(long client, int cid);
  public native IPPort[] getGatewayIps(long client, String path, String clusterName,
      boolean flag, GatewaySource source, Object result, TeskUserInfo user);
  // "host:port" of the container's master server.
  public native String getServerForCid(long client, int cid, Object result);
  public native String getVolName(long client, int volumeId, TeskUserInfo user);
  public native String getVolNameCached(long client, int volumeId, TeskUserInfo user);

  // Open files. An open hands back the file as InodeAttributes.filePtr
  // (or the result object's "fileptr"), valid until closeFile. Errors go
  // to the result object's "error"; server addresses are 4 or 16 raw
  // bytes each, with the port of each address at the same index.
  public native InodeAttributes open(long client, String path, Object unused, Object result,
      TeskUserInfo user);
  public native InodeAttributes openFid(long client, String parentFid, String name,
      byte[][] ips, int[] ports, Object result, TeskUserInfo user);
  public native InodeAttributes openFidWithParams(long client, String fid, byte[][] ips,
      int[] ports, long chunkSize, long fileSize, Object result, TeskUserInfo user);
  // Bytes read into the pages, or its complement (-n - 1) at the end of
  // the file; Integer.MAX_VALUE on failure, with the error in the result
  // object. Without a file (0) the file `name` of `parentFid` is opened.
  public native int readRPC(long client, long file, Page[] pages, long readTill,
      Object chunkHint, String parentFid, byte[][] ips, int[] ports, String name,
      Object result, InodeAttributes attrs, TeskUserInfo user);
  // 0, the file's recorded write error, or a negated error.
  public native int writeRPC(long client, long file, Page[] pages, long flushUpTo,
      boolean flush, TeskUserInfo user);
  public native int truncate(long client, String path, long size, Object result);
  public native int closeFile(long client, long file, boolean flush);

  // File creation: the open file's handle (0: none), closed with
  // closeFile. An existing regular file comes back with error 17 when
  // `keepExisting` or `overwrite` (which empties it) is set. Mask 0x80
  // sends the chunk size, 0x40 compression. createFid makes the
  // directories of a relative "/"-separated name under `parentFid` first
  // (a name ending in "/" makes directories only).
  public native long create(long client, String path, int mask, int mode, Object unused,
      boolean keepExisting, boolean overwrite, short replication, long chunkSize,
      boolean createParents, Object result, TeskUserInfo user);
  public native long createFid(long client, String parentFid, String name, int mask, int mode,
      long chunkSize, Object result, TeskUserInfo user);
  public native long createFid2(long client, String parentFid, String name, int mask, int mode,
      long chunkSize, boolean overwrite, Object result, TeskUserInfo user);
  public native void createSymlink(long client, String target, String linkPath,
      boolean createParents, int mask, int mode, long chunkSize, Object result,
      TeskUserInfo user);
  // A link to a file; into `dest` under the source's name when `dest` is
  // a directory.
  public native void createHardlink(long client, String source, String dest, Object result,
      TeskUserInfo user);

  // Directories, attributes and links: statuses as errno numbers, also in
  // the result object. The mask bits: 0x1 owner, 0x2 group, 0x4
  // modification time, 0x8 access time, 0x10 mode, 0x400 the path is a
  // fid text.
  public native int mkdirs(long client, String path, int mask, int mode, boolean compress,
      long chunkSize, Object result, boolean returnFid, boolean createParents,
      TeskUserInfo user);
  // The fid text of the last directory of `dirPath` (relative, "/"
  // separated) under `parentFid`, or null.
  public native String mkdirsFid(long client, String parentFid, String dirPath, int mask,
      int mode, boolean compress, long chunkSize, Object result, TeskUserInfo user);
  public native int setattr(long client, String path, int mask, String owner, String group,
      long mtime, long atime, int mode, short replication, boolean compress,
      String compressionName, long chunkSize, boolean wireSecurity, boolean flag2000,
      boolean diskFlush, Object result, TeskUserInfo user);
  public native String readlink(long client, String path, Object result);

  // Removal and rename.
  public native int remove(long client, String path, boolean recursive, Object unused,
      Object result, TeskUserInfo user);
  // Without a name everything inside `dirFid` goes and the directory stays.
  public native int removeFid(long client, String dirFid, String name, Object result,
      TeskUserInfo user);
  public native int rename(long client, String src, String dst, Object result,
      TeskUserInfo user);

  // Listings. listdirlite prints "<type letter> <fid>\t<path>" lines to
  // standard output; readdirlite returns up to `count` entries after
  // `cookie` (0: to the end), of the directory `cid` when it is not 0;
  // readdirplus returns the whole directory. `text` (or, when empty, the
  // client's default text) is carried by every status.
  public native int listdirlite(long client, String path, Object unused, Object result,
      TeskUserInfo user);
  public native JNIFileStatus[] readdirlite(long client, String path, int cid, int cinum,
      int uniq, int count, long cookie, boolean withAttrs, String text, Object result,
      TeskUserInfo user);
  public native JNIFileStatus[] readdirplus(long client, String path, boolean keepVolLinks,
      boolean globalPaths, boolean serverFlag, String text, Object result, TeskUserInfo user);

  // Statuses and paths. getattr does not follow a final link; getAttrs
  // fills `attrs` from an open file and returns its size (-1: none).
  public native JNIFileStatus getattr(long client, String path, boolean fullPath,
      String linkText, Object result, TeskUserInfo user);
  public native long getAttrs(long client, long file, InodeAttributes attrs);
  public native String getPathFromFid(long client, String userName, int cid, int cinum, int uniq,
      TeskUserInfo user, boolean useCache, boolean cacheOnly);
  public native int NewFidPath(long client, String unused, int cid, int cinum, int uniq,
      TeskUserInfo user, String path, boolean forceUpdate);
  public native TeskFileCount fileCount(long client, String path, Object result,
      TeskUserInfo user);
  // One location per chunk of the range [offset, offset + length): the
  // servers of the chunk's container (the primary fid's when none are
  // known), the part of the range it covers and, with `withBlockCounts`,
  // its block count. Null for a range past the end of a file, or on
  // failure with the error in the result object.
  public native JNIBlockLocation[] getBlockInfo(long client, String path, long offset,
      long length, boolean usePrimary, boolean withBlockCounts, boolean includeEmptyPrimary,
      Object result);
  // Advice 0 (the range is not needed) is acted on; any other is ignored.
  public native int adviseFile(long client, long file, int advice, long offset, long length,
      TeskUserInfo user);
  // Writes the file's buffered data up to `offset` (0: all): the file's
  // recorded write error.
  public native int flushJniBuffers(long client, long file, long offset);

  // Extended attributes, access bits and access-control expressions of a
  // path (a final link is not followed). getxattr and listxattr return the
  // file server's serialized reply; setace takes a serialized list of
  // expressions and, unless `replace`, keeps the current ones of the types
  // it does not name.
  public native byte[] getxattr(long client, String path, String name, Object result,
      TeskUserInfo user);
  public native int setxattr(long client, String path, String name, byte[] value, Object result,
      TeskUserInfo user);
  public native byte[] listxattr(long client, String path, Object result, TeskUserInfo user);
  public native int removexattr(long client, String path, String name, Object result,
      TeskUserInfo user);
  public native int getuserpermission(long client, String path, int accessBits, Object result,
      TeskUserInfo user);
  public native int setace(long client, String path, byte[] aces, boolean replace,
      String hintPath, Object result, TeskUserInfo user);
  // The stored ACEs as the server's serialized reply for "ace", read from
  // the replica at `serverIndex` (-1: the normal choice); delace removes
  // them.
  public native byte[] getace(long client, String path, Object result, TeskUserInfo user,
      int serverIndex);
  public native int delace(long client, String path, Object result, TeskUserInfo user);

  // The data masks; a bucket made as the thread's user, answered with a
  // serialized S3AddBucketResponse (status and error text).
  public native TeskDataMask[] getalldatamasks(long client, Object result, TeskUserInfo user);
  public native byte[] creates3bucket(long client, String parentPath, String bucket,
      Object result, Object unused, String domain, int accountId, boolean worm, long ownerUid);

  // Security policies of a path, or of every entry below it with
  // `recursive`: added, given exactly, taken away, or printed to standard
  // output as "<path> <names>" lines. 0, or the first failure of the walk
  // (22 for a missing path, an empty list where one is needed, or a
  // duplicate id). Names and ids translate through the client's caches.
  public native int addsecuritypolicies(long client, String path, int[] ids, boolean recursive,
      TeskUserInfo user);
  public native int setsecuritypolicies(long client, String path, int[] ids, boolean recursive,
      TeskUserInfo user);
  public native int removesecuritypolicies(long client, String path, int[] ids,
      boolean recursive, TeskUserInfo user);
  public native int printsecuritypolicies(long client, String path, boolean recursive,
      TeskUserInfo user);
  // The ids of comma-separated names (those before a failing name, with
  // its error in the result object), the names of ids joined by ",", and
  // every policy the client has cached by name.
  public native int[] getsecuritypolicyids(long client, String names, Object result,
      TeskUserInfo user);
  public native String getsecuritypolicynames(long client, int[] ids, Object result,
      TeskUserInfo user);
  public native TeskSecurityPolicy[] getsecuritypolicyinfo(long client, Object result,
      TeskUserInfo user);
  // One built-in data mask by its exact name, or a mask's name by its id.
  public native TeskDataMask getdatamask(long client, String name, Object result,
      TeskUserInfo user);
  public native String getdatamasknamefromid(long client, int id, Object result,
      TeskUserInfo user);

  // Key-value store files, as the thread's current user: the serialized
  // KvstoreLookupResponse of one key, the KvList of a key range (null or
  // empty keys: open ends; count 0: every pair), or one batch of a range
  // as a KvstoreScanResponse (continue from its cookie while hasmore).
  // Keys are serialized KvStoreKey messages, the fid a FidMsg.
  public native byte[] lookupkv(long client, String path, byte[] key, Object result);
  public native byte[] scanKV(long client, String path, byte[] startKey, byte[] endKey,
      int count, boolean serverFlag, Object result);
  public native byte[] scankvgivenfid(long client, byte[] fid, byte[] startKey, byte[] endKey,
      Object result);

  // Volume mounts: the volume as the last component of `mountPath`, for
  // `userName` (null: the caller) when this client may act for that user.
  // unmountVolume takes the mount point's parent directory as a fid.
  public native int mountVolume(long client, String volumeName, String mountPath,
      String userName, TeskUserInfo user, int mode);
  public native int unmountVolume(long client, String volumeName, String mountPath,
      String userName, int cid, int cinum, int uniq, TeskUserInfo user);
  // A tier task of a file: 0 offload, 1 recall, 2 local-data status, 3
  // abort, 4 transfer status (other numbers do nothing). The task's own
  // outcome is in the status object; the result object only carries
  // failures before the task ran.
  public native JNIFileTierStatus tierOp(long client, int operation, String path,
      boolean verbose, boolean wait, int shaHigh, int shaLow, int uniq, Object result,
      TeskUserInfo user);
  // Always a serialized S3RemoveBucketResponse (status and error text).
  public native byte[] removes3bucket(long client, String bucket, Object result, Object unused,
      String account);
  // The process identity's names, once per process: later calls answer 0.
  public native int initSpoofedUser(String userName, int uid, String groupName, int gid);

  // Tables. opentable and opentablewithfid hand back an open table
  // (closed with closeFile) that the table tools take; the others open the
  // table for the call. Replies are the table server's serialized
  // messages; errors go to the result object.
  public native long opentable(long client, String path, Object result, TeskUserInfo user);
  public native long opentablewithfid(long client, String fid, Object result,
      TeskUserInfo user);
  public native byte[] gettableattr(long client, String path, Object result, TeskUserInfo user);
  public native byte[] gettablebasicattrs(long client, String path, Object result,
      TeskUserInfo user);
  public native void modifytableattr(long client, String path, byte[] attr, byte[] aces,
      boolean requestFlag, int policyOperation, Object result, TeskUserInfo user);
  public native byte[] gettablestats(long client, String path, String indexFid, Object result,
      TeskUserInfo user);
  public native byte[] tabletstat(long client, String tabletFid, Object result);
  // Tablets from the one holding `startKey` (up to `endKey`, empty: the
  // end); the statistics of a key range estimated from its share of
  // tablets.
  public native byte[] gettablets(long client, String path, byte[] startKey, byte[] endKey,
      boolean withSpaceUsage, boolean prefetchFullMap, Object result, TeskUserInfo user);
  public native byte[] gettabletswithfid(long client, String fid, byte[] startKey,
      byte[] endKey, boolean withSpaceUsage, boolean prefetchFullMap, Object result,
      TeskUserInfo user);
  public native byte[] getscanrangestats(long client, String path, String indexFid,
      byte[] startKey, byte[] endKey, Object result, TeskUserInfo user);
  // Column families: from the server, or the schema the client holds.
  public native byte[] listcolumnfamily(long client, String path, boolean fromServer,
      boolean useCachedSchema, Object result, TeskUserInfo user);
  public native void createcolumnfamily(long client, String path, String family, byte[] attr,
      Object result, TeskUserInfo user);
  public native void modifycolumnfamily(long client, String path, String family, byte[] attr,
      int policyOperation, Object result, TeskUserInfo user);
  public native void deletecolumnfamily(long client, String path, String family, Object result,
      TeskUserInfo user);
  // One tablet split, merged or compacted (as the thread's current user).
  public native void splittableregion(long client, String tabletFid, boolean ignoreTooSmall,
      Object result);
  public native void mergetableregion(long client, String tabletFid, Object result);
  public native void packtableregion(long client, String tabletFid, int compactionType,
      Object result);
  // A new table ("host:port" of its first tablet's server with
  // `wantServer`); split keys make a table of one tablet more than keys.
  public native String createtable(long client, String path, String userName, byte[] attr,
      byte[] aces, int mode, byte[][] splitKeys, boolean wantServer, int extraAttr,
      Object result, TeskUserInfo user);
  // Replicas and upstreams. addtablereplica answers the status of the
  // replica's kind (change log, secondary index or replica; 0 when it was
  // never asked).
  public native int addtablereplica(long client, String path, byte[] desc, byte[] setup,
      Object result, TeskUserInfo user);
  public native void edittablereplica(long client, String path, String clusterName,
      String replicaPath, String topic, boolean allColumns, byte[] desc, Object result,
      TeskUserInfo user);
  public native byte[] listtablereplicas(long client, String path, boolean wantStats,
      boolean listFlag, boolean refreshNow, boolean getSindexes, boolean listFlag2,
      Object result, TeskUserInfo user);
  public native void removetablereplica(long client, String path, byte[] desc, Object result,
      TeskUserInfo user);
  public native void addtableupstream(long client, String path, byte[] desc, Object result,
      TeskUserInfo user);
  public native byte[] listtableupstreams(long client, String path, Object result,
      TeskUserInfo user);
  public native void removetableupstream(long client, String path, byte[] desc, Object result,
      TeskUserInfo user);
}
