// Shared set-up of the module-library tests: the built test libraries, a
// fixture folder, the dynamic loader seam, and a check of the mapped files.
// The object model runs, so the libraries load through the client table of
// "tarvo.DllInterface#1" as at a real start.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <fstream>
#include <string>
#include <vector>

#include "implementation/objectmodel/moduledll.h"
#include "implementation/objectmodel/objectmodel.h"
#include "objectmodel/initializationfixture.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo::xlibtest
{

inline std::string BuiltLibrary(const std::string& name)
{
	return std::string(TARVO_TEST_XLIB_DIR) + "/tarvo_test_" + name + ".xlib";
}

// True while a file of that path is mapped into this process.
inline bool IsMapped(const std::string& path)
{
	std::ifstream maps("/proc/self/maps");
	std::string line;
	while (std::getline(maps, line))
		if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
			return true;
	return false;
}

inline bool StartsWith(const std::string& text, const std::string& prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}

inline bool Contains(const std::string& text, const std::string& part)
{
	return text.find(part) != std::string::npos;
}

inline ModuleUrl FileUrl(const std::string& path)
{
	ModuleUrl url;
	EXPECT_TRUE(url.SetPath(path.c_str(), Int(path.size())));
	return url;
}

inline std::string UrlText(const ModuleUrl& url)
{
	char text[URL_TEXT_CAPACITY];
	url.GetText(text, URL_TEXT_CAPACITY);
	return text;
}

inline std::vector<std::string> ModuleIds(const ModuleEntity* modules)
{
	std::vector<std::string> ids;
	for (; modules; modules = modules->_nextModule)
		ids.emplace_back(modules->_id.GetCString());
	return ids;
}

class XlibFixture : public initializationtest::InitializationFixture
{
protected:
	XlibFixture() : _savedLoader(internal::dynamicLoader)
	{
		_current = this;
		UseKernelErrors();
		// The core framework registers with the kernel module, as at a real start.
		coreFrameworkModule._initializer = nullptr;
		CaptureLines([] { EXPECT_TRUE(InitObjectModel()); });
	}

	~XlibFixture() override
	{
		internal::dynamicLoader = _savedLoader;
		KernelError ignored;
		UnloadModuleLibraries(&ignored);
		CaptureLines([] { FreeObjectModel(); });
		_current = nullptr;
	}

	// A copy of a built library under the fixture folder.
	std::string CopyLibrary(const std::string& name, const std::string& relative)
	{
		return _folder.Copy(BuiltLibrary(name), relative);
	}

	// Records the closed handles' files, in order.
	void RecordCloses()
	{
		internal::dynamicLoader.close = [](void* handle) {
			link_map* map = nullptr;
			if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map)
				_current->_closed.emplace_back(map->l_name);
			return dlclose(handle);
		};
	}

	testkit::TemporaryFolder _folder;
	std::vector<std::string> _closed;
	static inline XlibFixture* _current = nullptr;

private:
	initializationtest::KernelRingHandOver _handOver;
	internal::DynamicLoader _savedLoader;
};

} // namespace tarvo::xlibtest
