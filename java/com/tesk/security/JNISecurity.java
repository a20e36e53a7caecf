package com.tesk.security;

public class JNISecurity {
  // Receives the error number of a failed native.
  public static class MutableErr {
    private int value;

    public void SetValue(int value) { this.value = value; }
    public int GetValue() { return value; }
  }

  public static native byte[] GenerateTicketAndKeyInternal(int keyType, String userName, int uid,
      int[] gids, int[] extraIds, long maxExpiryTime, long maxRenewalDuration,
      boolean blacklistable, boolean canImpersonate, boolean impersonationExtra,
      boolean bindingFlag, byte[][] addresses, int[] firstIds, int[] secondIds,
      boolean extraFlag, long capabilityBits, MutableErr err);
  public static native byte[] GenerateTicketAndKeyUsingServerKeyInternal(int keyType,
      byte[] serverKey, String userName, int uid, int[] gids, long maxExpiryTime,
      long maxRenewalDuration, boolean blacklistable, int capabilityBits, MutableErr err);
  public static native byte[] CloneAndGenerateTicket(int keyType, byte[] ticketAndKey,
      long maxExpiryTime, long maxRenewalDuration, boolean blacklistable, MutableErr err);
  public static native byte[] RenewTicketAndKeyInternal(int keyType, byte[] ticketAndKey,
      int[] gids, long maxExpiryTime, MutableErr err);
  public static native byte[] DecryptTicketInternal(byte[] ticket, MutableErr err);
  public static native byte[] DecryptTicketInternal2(byte[] ticket, MutableErr err, int clientIpv4);
  public static native byte[] GetTicketAndKeyForClusterInternal(int keyType, String cluster,
      MutableErr err);
  public static native int SetTicketAndKeyInternal(int keyType, String cluster, byte[] ticketAndKey);
  public static native int SetTicketAndKeyFileInternal(String path);
  public static native int UseClusterTicketAsServerTicketInternal();
  public static native byte[] GetKeyInternal(int keyType, MutableErr err);
  public static native int SetKeyInternal(int keyType, byte[] key);
  public static native int SetKeyFileInternal(int keyType, String path);
  public static native String GetUserTicketAndKeyFileLocation();
  public static native int PopulateServerKeyAndTicket(long[] bindings, String cluster);
  public static native byte[] GetKeyFromHSMInternal(String keyName, MutableErr err);
  public static native boolean IsHSMFeatureEnabled();
  public static native boolean DoesDareKeyExist();
  public static native int Initialize();

  public static native byte[] Encrypt(byte[] key, byte[] data, MutableErr err);
  public static native byte[] Decrypt(byte[] key, byte[] data, MutableErr err);
  public static native byte[] EncodeDataForWritingToKeyFile(byte[] data, MutableErr err);
  public static native byte[] DecodeDataFromKeyFile(byte[] text, MutableErr err);
  public static native int GetEncryptedSize(int n);
  public static native int GetDecryptedSize(int n);
  public static native byte[] GetHash(int hashType, byte[] data);
  public static native void GenerateRandomBlock(byte[] block);
  public static native long GenerateRandomNumber();

  public static native boolean IsSecurityEnabled(String cluster);
  public static native boolean IsKerberosEnabled(String cluster);
  public static native boolean IsReplayDetectionDisabled(String cluster);
  public static native int GetGrixHttpsPort(String cluster);
  public static native String GetGrixPrincipal(String cluster);
  public static native String GetClusterOption(String cluster, String key);
  public static native int SetClusterOption(String cluster, String key, String value);
  public static native boolean IsParsingDone();
  public static native void SetParsingDone();

  public static native void BlacklistAndCloseConnections(int[] uids, long[] times, boolean reset);
  public static native void RemoveFromBlacklist(int[] uids);
}
