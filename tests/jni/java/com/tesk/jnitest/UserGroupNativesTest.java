package com.tesk.jnitest;

import com.tesk.security.UnixUserGroupHelper;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.util.ArrayList;
import java.util.List;

// The user and group natives against getent and the large group and user
// of the preloaded user and group database, and identities only the
// location server of the default cluster knows, asked in a process that
// has opened no client: the first such question opens the default
// cluster's client, later ones reuse it.
public final class UserGroupNativesTest {
  static final int RESOLVE_GROUP = 371;
  static final int RESOLVE_USER = 372;

  public static void main(String[] args) throws Exception {
    Check.isTrue(TestHooks.startLocatedCluster() > 0, "cluster started");
    for (String[] user : entries("passwd")) {
      if (user.length < 4) continue;
      int uid = Integer.parseInt(user[2]);
      Check.equal(uid, UnixUserGroupHelper.getUserId(user[0]), "uid of " + user[0]);
      Check.equal(entries("passwd", user[2]).get(0)[0], UnixUserGroupHelper.getUsername(uid),
          "name of uid " + uid);
    }
    for (String[] group : entries("group")) {
      if (group.length < 3) continue;
      int gid = Integer.parseInt(group[2]);
      Check.equal(gid, UnixUserGroupHelper.getGroupId(group[0]), "gid of " + group[0]);
      Check.equal(entries("group", group[2]).get(0)[0], UnixUserGroupHelper.getGroupname(gid),
          "name of gid " + gid);
      String[] members = group.length > 3 && !group[3].isEmpty() ? group[3].split(",") : null;
      Check.equal(Check.show(members), Check.show(UnixUserGroupHelper.getGroupInfo(group[0])),
          "members of " + group[0]);
    }
    // A group of 5000 members (served by the preloaded group database):
    // every member, in the database's order.
    String[] crowd = UnixUserGroupHelper.getGroupInfo("jni.crowd");
    Check.equal(5000, crowd.length, "members of a large group");
    for (int i = 0; i < crowd.length; ++i) Check.equal("crowd" + i, crowd[i], "member " + i);
    // A user of 70000 groups of that database: every group, primary first.
    int[] many = UnixUserGroupHelper.getGroups("jni.crowd.user");
    Check.equal(70000, many.length, "groups of a user of many groups");
    for (int i = 0; i < many.length; ++i) Check.equal(52600 + i, many[i], "group " + i);
    String[] root = entries("passwd", "root").get(0);
    int[] groups = UnixUserGroupHelper.getGroups("root");
    Check.equal(Integer.parseInt(root[3]), groups[0], "primary group first");
    Check.equal(idGroups("root").size(), groups.length, "group count of root");
    Check.equal(entries("passwd", String.valueOf(uidOfProcess())).get(0)[0],
        UnixUserGroupHelper.getLoggedinUsername(), "logged-in user");

    // The system knows all of those: no client, no location-server question.
    Check.equal(0, TestHooks.clientsMade(), "no client made for the system's identities");
    Check.equal(0, TestHooks.grixCalls(RESOLVE_USER) + TestHooks.grixCalls(RESOLVE_GROUP),
        "the location server not asked");

    // Known to the location server alone.
    Check.equal(52525, UnixUserGroupHelper.getUserId("jni.lsonly"), "location-server uid");
    Check.equal(1, TestHooks.clientsMade(), "the default cluster's client made");
    Check.equal(1, TestHooks.grixCalls(RESOLVE_USER), "one user question");
    Check.equal("jni.lsonly", UnixUserGroupHelper.getUsername(52525), "location-server name");
    Check.equal(new int[] {52526, 52527}, UnixUserGroupHelper.getGroups("jni.lsonly"),
        "location-server groups");
    Check.equal(52528, UnixUserGroupHelper.getGroupId("jni.lsgroup"), "location-server gid");
    Check.equal("jni.lsgroup", UnixUserGroupHelper.getGroupname(52528), "location-server group");
    Check.equal(1, TestHooks.clientsMade(), "later questions reuse the client");
    // getGroups asks twice: for the primary group, then for the list.
    Check.equal(4, TestHooks.grixCalls(RESOLVE_USER), "user questions");
    Check.equal(2, TestHooks.grixCalls(RESOLVE_GROUP), "group questions");

    // Known to the location server by its groups alone: it has groups, but
    // no user id to answer with or to act as (never 0, whoever runs this).
    Check.equal(new int[] {52529, 52526}, UnixUserGroupHelper.getGroups("jni.lsgroupsonly"),
        "groups of a user known by its groups");

    // Nobody knows these: an error, never some other identity.
    Object[][] unknown = {
      {"Unknown username", (Check.Body) () -> UnixUserGroupHelper.getUserId("jni.lsgroupsonly")},
      {"Unknown username", (Check.Body) () -> UnixUserGroupHelper.setUID("jni.lsgroupsonly")},
      {"Unknown username", (Check.Body) () -> UnixUserGroupHelper.getUserId("no.such.user")},
      {"Unknown username", (Check.Body) () -> UnixUserGroupHelper.getGroups("no.such.user")},
      {"Unknown username", (Check.Body) () -> UnixUserGroupHelper.setUID("no.such.user")},
      {"Unknown uid", (Check.Body) () -> UnixUserGroupHelper.getUsername(777777)},
      {"Unknown groupname", (Check.Body) () -> UnixUserGroupHelper.getGroupId("no.such.group")},
      {"Unknown groupname", (Check.Body) () -> UnixUserGroupHelper.getGroupInfo("jni.lsgroup")},
      {"Unknown gid", (Check.Body) () -> UnixUserGroupHelper.getGroupname(777777)},
      {"Missing username", (Check.Body) () -> UnixUserGroupHelper.getUserId(null)},
      {"Missing group name", (Check.Body) () -> UnixUserGroupHelper.getGroupId(null)},
    };
    for (Object[] c : unknown) {
      Check.throwsWith(SecurityException.class, (String) c[0], (Check.Body) c[1]);
    }

    TestHooks.stopCluster();
    Check.done("UserGroupNativesTest");
  }

  static long uidOfProcess() throws Exception {
    return Long.parseLong(run("id", "-u").get(0).trim());
  }

  static List<String> idGroups(String user) throws Exception {
    List<String> out = new ArrayList<>();
    for (String id : run("id", "-G", user).get(0).trim().split(" ")) out.add(id);
    return out;
  }

  static List<String[]> entries(String database, String... keys) throws Exception {
    List<String> command = new ArrayList<>();
    command.add("getent");
    command.add(database);
    for (String key : keys) command.add(key);
    List<String[]> out = new ArrayList<>();
    for (String line : run(command.toArray(new String[0]))) out.add(line.split(":", -1));
    return out;
  }

  static List<String> run(String... command) throws Exception {
    Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
    List<String> lines = new ArrayList<>();
    try (BufferedReader reader = new BufferedReader(new InputStreamReader(process.getInputStream()))) {
      for (String line; (line = reader.readLine()) != null; ) lines.add(line);
    }
    process.waitFor();
    return lines;
  }
}
