package com.tesk.jnitest;

import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.crypto.Cipher;
import javax.crypto.spec.GCMParameterSpec;
import javax.crypto.spec.SecretKeySpec;

// Tickets and sealed data of the security natives, read without the
// library: protoc for the ticket message, the JDK's AES-GCM for sealed
// bytes (a 16-byte IV, the cipher text, a 16-byte tag).
final class Tickets {
  private Tickets() {}

  // The uid of the ticket's user credentials.
  static long uid(byte[] ticket) throws Exception {
    return field(ticket, "usercreds \\{ uid: (\\d+)");
  }

  // The uid of serialised credentials (a CredentialsMsg).
  static long credentialsUid(byte[] credentials) throws Exception {
    String text = Protoc.decode("security.proto", "tesk.fs.CredentialsMsg", credentials);
    Matcher found = Pattern.compile("uid: (\\d+)").matcher(text);
    return found.find() ? Long.parseUnsignedLong(found.group(1)) : 0;
  }

  // The capability mask of the ticket's user credentials (0 when absent).
  static long capabilityMask(byte[] ticket) throws Exception {
    return field(ticket, "capabilitymask: (\\d+)");
  }

  static byte[] open(byte[] key, byte[] sealed) throws Exception {
    Cipher cipher = Cipher.getInstance("AES/GCM/NoPadding");
    cipher.init(Cipher.DECRYPT_MODE, new SecretKeySpec(key, "AES"),
        new GCMParameterSpec(128, sealed, 0, 16));
    return cipher.doFinal(sealed, 16, sealed.length - 16);
  }

  private static long field(byte[] ticket, String pattern) throws Exception {
    String text = Protoc.decode("security.proto", "tesk.fs.Ticket", ticket);
    Matcher found = Pattern.compile(pattern).matcher(text);
    return found.find() ? Long.parseUnsignedLong(found.group(1)) : 0;
  }
}
