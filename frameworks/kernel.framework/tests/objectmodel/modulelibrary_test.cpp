// A module library loaded with dlopen: its own module list is prepared and
// registered, and its tables hold its own stand-by entries.
#include <dlfcn.h>

#include "implementation/objectmodel/declarationresolution.h"
#include "implementation/objectmodel/lazybinding.h"
#include "objectmodel/registryfixture.h"
#include "tarvo/interfacebinding.h"
#include "tarvo/testkit/testprogrampath.h"

namespace tarvo
{
namespace
{

using registrytest::RegistryFixture;

class ModuleLibraryTest : public RegistryFixture
{
protected:
	~ModuleLibraryTest() override
	{
		FreeEntityRegistry();
		if (_handle)
			dlclose(_handle);
	}

	static std::string FileOf(const void* address)
	{
		Dl_info info{};
		return dladdr(address, &info) && info.dli_fname ? info.dli_fname : "";
	}

	void* _handle = nullptr;
};

TEST_F(ModuleLibraryTest, LibraryModulesAreRegisteredFromTheirOwnList)
{
	_handle = dlopen(TARVO_SERVICE_TESTLIB, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(_handle, nullptr) << dlerror();
	auto* libraryList = static_cast<ModuleEntity**>(dlsym(_handle, "g_privateModules"));
	ASSERT_NE(libraryList, nullptr);
	ASSERT_NE(libraryList, &g_privateModules);

	for (ModuleEntity* module = *libraryList; module; module = module->_nextModule)
		ASSERT_TRUE(PrepareAndRegisterModule(module));
	// The library's own module, then its own copy of the core's module.
	const ModuleList modules = GetModuleList();
	ASSERT_EQ(modules._count, 2);
	ModuleEntity* module = modules._modules[0];
	EXPECT_EQ(module, *libraryList);
	EXPECT_STREQ(module->_id.GetCString(), "net.tarvo.test.servicelibrary");
	EXPECT_STREQ(modules._modules[1]->_id.GetCString(), "net.tarvo.core.framework");
	EXPECT_NE(modules._modules[1], &coreFrameworkModule);

	ASSERT_NE(module->_declarationsHead, nullptr);
	auto* binding = static_cast<InterfaceBinding*>(module->_declarationsHead);
	ASSERT_EQ(binding->_kind, EntityBase::KIND::INTERFACE);
	const std::string library = FileOf(*libraryList);
	for (Int slot = 0; slot < binding->_slotCount; ++slot)
	{
		ASSERT_NE(binding->_savedTable[slot], nullptr);
		EXPECT_EQ(binding->_savedTable[slot], binding->GetSlots()[slot]);
		EXPECT_EQ(FileOf(reinterpret_cast<const void*>(binding->_savedTable[slot])), library) << "the library's own entry";
	}

	// Unbound: the library's own core reports and gives the null result.
	ASSERT_EQ(ResolveAllModules(false, false), nullptr);
	auto add = reinterpret_cast<Int (*)(Int, Int)>(binding->GetSlots()[0]);
	Int result = -1;
	const auto lines = CaptureLines([&] { result = add(2, 3); });
	EXPECT_EQ(result, 0);
	EXPECT_EQ(lines, (std::vector<std::string>{"Method invocation of unresolvable interface test.LibraryService#1", "CRITICAL: Stop"}));
}

} // namespace
} // namespace tarvo
