// The Url layer with an ApplicationGlobals record, a fixture bundle layout and
// the user's folders (HOME, XDG_CONFIG_HOME, TMPDIR) in a temporary folder.
#pragma once

#include <string>

#include "implementation/host/applicationglobals.h"
#include "sys_linux/bundlelocation.h"
#include "sys_linux/folderurls.h"
#include "sys_linux/mac_tools.h"
#include "sys_linux/userfolders.h"
#include "tarvo/testkit/environmentscope.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "io/urlfixture.h"

namespace tarvo::testing
{

class FolderUrlFixture : public UrlFixture
{
protected:
	FolderUrlFixture()
	{
		_executable = _folder.Make("apps/Demo.app/Contents/MacOS/Demo");
		internal::executablePathOverride = _executable.c_str();
		_environment.Set("HOME", (_root + "/home").c_str());
		_environment.Set("XDG_CONFIG_HOME", (_root + "/config").c_str());
		_environment.Set("TMPDIR", (_root + "/tmp/").c_str());
		resourceOutsideBundle = false;
		applicationGlobals = &_globals;
	}

	~FolderUrlFixture() override
	{
		applicationGlobals = nullptr;
		ClearApplicationGlobals(_globals);
		internal::executablePathOverride = nullptr;
		resourceOutsideBundle = false;
		commandLine = {};
	}

	// The system path of a Url, "<error>" when it has none, "" for null.
	static std::string SystemPathOf(const UrlObject* url)
	{
		if (!url)
			return "";
		const Result<String*> path = urlInterfaceTable.GetSystemPath(url);
		return path._error ? "<error>" : Take(path._value);
	}

	// The system path of the kind's Url, which is released.
	std::string FolderPath(FOLDERKIND kind)
	{
		const Result<UrlObject*> folder = GetFolderUrlByKind(kind);
		EXPECT_EQ(folder._error, nullptr) << Int32(kind);
		const std::string path = SystemPathOf(folder._value);
		ReleaseUrl(folder._value);
		return path;
	}

	void SetStartup(const char* path)
	{
		UrlObject* url = MakeUrl(path);
		_globals._startup = Url(url);
		ReleaseUrl(url);
	}

	testkit::TemporaryFolder _folder;
	const std::string _root = _folder.Path();
	std::string _executable;
	testkit::EnvironmentScope _environment;
	ApplicationGlobals _globals;
};

} // namespace tarvo::testing
