// The testbed's announcements of devices coming and going (uevents).
//
// umockdev announces a device added to or removed from a testbed to every uevent
// monitor in it: a program's netlink monitor is, under the preload, a socket file
// "event<fd>" in the testbed's root, and the process that holds the testbed connects to
// each such file and sends the announcement. It aborts that process when one of them
// cannot be reached. Programs open and close monitors whenever they like (libusb with
// its first context, libudev users at will), and a monitor that is being bound has no
// file for a moment (the preload first removes the file a closed monitor left under the
// same number); one closed after the connect refuses the send. A plug or unplug at such
// a moment took down the launcher or the test program that held the testbed.
//
// Linking this in puts the announcer's two calls (connect, sendmsg) under a guard for
// the monitor files of the testbeds registered here: a monitor that cannot be reached
// is passed over, as the kernel passes over a socket not yet bound or already closed,
// and one that is full loses the announcement as a kernel monitor would. A refused
// connect is reported as made, so that umockdev does not remove the file, which may
// be the file of a monitor bound since. Every other call goes on unchanged.
#pragma once

#include <string>

namespace testbedsim {

// Registers a testbed's root folder (its announcements get the guard). Each emulated
// machine calls it as it makes its testbed. Ends the process with a message when the
// guard cannot be in effect (the program does not export the two calls). Also tells
// the preload library of PreloadFiles.cpp, when it is loaded, that this process serves
// a testbed, so that its closes wait for a node being opened a while only.
void guardAnnouncements(const std::string& rootDir);

}  // namespace testbedsim
