// A fake system layer for the machine facts: an injected processor, uname,
// host name and password entry, and fake /etc, /proc and /sys trees under a
// temporary root, laid out as an Intel machine with known answers.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdio>
#include <cstring>

#include "host/fakeprocessor.h"
#include "sys_linux/machinefacts.h"
#include "tarvo/smallfile.h"
#include "tarvo/testkit/temporaryfolder.h"

namespace tarvo::testing
{

// What the fake uname, gethostname and getpwuid_r answer; null fails the call.
struct FakeSystem
{
	const char* release = "6.1.0-18-amd64";
	const char* hostName = "buildhost";
	const char* userName = "builder";
};

inline FakeSystem* fakeSystem = nullptr;

inline int FakeUname(utsname* name)
{
	if (!fakeSystem->release)
		return -1;
	memset(name, 0, sizeof(*name));
	snprintf(name->release, sizeof(name->release), "%s", fakeSystem->release);
	return 0;
}

inline int FakeHostName(char* name, size_t length)
{
	if (!fakeSystem->hostName)
		return -1;
	snprintf(name, length, "%s", fakeSystem->hostName);
	return 0;
}

inline int FakePasswordEntry(uid_t, passwd* entry, char* buffer, size_t length, passwd** result)
{
	*result = nullptr;
	if (!fakeSystem->userName)
		return 0;
	snprintf(buffer, length, "%s", fakeSystem->userName);
	entry->pw_name = buffer;
	*result = entry;
	return 0;
}

inline int AffinityCpus()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
	return CPU_COUNT(&set);
}

// 8 cores of 16 logical CPUs per package, 4.7 GHz, an Intel processor with
// FPU and MMX, Debian 12; everything is put back when the scope ends.
class FakeMachineScope
{
protected:
	FakeMachineScope()
	{
		internal::systemFileRoot = _root.Path().c_str();
		fakeSystem = &_system;
		fake = &_processor;
		_processor.leaves[0] = Vendor("GenuineIntel", 7);
		_processor.leaves[1] = {0x000906EA, 0, 0, Bits({0, 23})};
		_processor.leaves[0x80000000u] = {0x80000004u, 0, 0, 0};
		SetBrand(_processor, "Acme(R) Fast(TM) X1 CPU @ 3.40GHz");
		_root.Make("proc/cpuinfo", "processor\t: 0\nsiblings\t: 16\ncpu cores\t: 8\n");
		_root.Make("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4700000\n");
		_root.Make("etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
	}
	~FakeMachineScope()
	{
		internal::systemFileRoot = _savedRoot;
		fakeSystem = nullptr;
		fake = nullptr;
	}
	FakeMachineScope(const FakeMachineScope&) = delete;
	FakeMachineScope& operator=(const FakeMachineScope&) = delete;

	MachineFactSources Sources() const { return {&FAKE_SOURCE, &FakeUname, &FakeHostName, &FakePasswordEntry, _root.Path().c_str()}; }

	testkit::TemporaryFolder _root;
	const char* const _savedRoot = internal::systemFileRoot;
	FakeSystem _system;
	FakeProcessor _processor;
};

} // namespace tarvo::testing
