#!/usr/bin/python3
"""Runs one Java test driver in a JVM with -Xcheck:jni, as a user's program
runs: the driver loads the shipped library from java.library.path, beside
it the test hooks library, and starts the simulated cluster's process when
it needs one. Fails on a non-zero exit or on any JNI warning the VM
prints."""
import argparse
import os
import signal
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--java", required=True)
    parser.add_argument("--classpath", required=True)
    parser.add_argument("--library", required=True, help="libTeskClient.so to load")
    parser.add_argument("--hooks", required=True, help="the test hooks library")
    parser.add_argument("--cluster", required=True, help="the simulated cluster's program")
    parser.add_argument("--protos", required=True, help="the folder of the schemas")
    parser.add_argument("--preload", action="append", default=[],
                        help="a library preloaded into the JVM (not into its children)")
    parser.add_argument("--property", action="append", default=[],
                        help="NAME=VALUE: a system property of the JVM")
    parser.add_argument("driver")
    parser.add_argument("arguments", nargs="*")
    args = parser.parse_args()
    library = os.path.abspath(args.library)
    env = dict(os.environ)
    preload = [p for p in env.get("LD_PRELOAD", "").split(":") if p] + args.preload
    if preload:
        env["LD_PRELOAD"] = ":".join(preload)
    command = [args.java, "-Xcheck:jni", "-cp", args.classpath,
               "-Djava.library.path=" + os.path.dirname(library),
               "-Dtesk.test.library=" + library,
               "-Dtesk.test.hooks=" + os.path.abspath(args.hooks),
               "-Dtesk.test.cluster=" + os.path.abspath(args.cluster),
               "-Dtesk.test.protos=" + os.path.abspath(args.protos)]
    command += ["-D" + p for p in args.property] + [args.driver] + args.arguments
    # The JVM and the cluster processes it starts form a group of their own,
    # ended whole when the JVM ends, however it ends.
    jvm = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           env=env, start_new_session=True)
    timed_out = False
    try:
        output, _ = jvm.communicate(timeout=170)
    except subprocess.TimeoutExpired:
        timed_out = True
        os.killpg(jvm.pid, signal.SIGKILL)
        output, _ = jvm.communicate()
    finally:
        try:
            os.killpg(jvm.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    sys.stdout.write(output)
    warnings = [line for line in output.splitlines()
                if "WARNING" in line and ("JNI" in line or "native method" in line)]
    if warnings:
        print("JNI warnings:\n" + "\n".join(warnings))
        return 1
    if "FATAL ERROR" in output:
        return 1
    if timed_out:
        print("the JVM did not end in time")
        return 1
    return jvm.returncode


if __name__ == "__main__":
    sys.exit(main())
