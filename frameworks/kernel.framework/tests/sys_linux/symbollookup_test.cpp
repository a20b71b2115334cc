// Code addresses to module, symbol and offset.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "sys_linux/symbollookup.h"
#include "tarvo/testkit/testprogrampath.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/interfacevalues.h"

namespace tarvo::symbolprobe
{

// Hidden like every function of the product: only the file's own symbol table names it.
__attribute__((noinline)) int KnownFunction(int value)
{
	// The tests look up addresses up to 3 bytes into this function, so its code must be longer
	// than that.
	return value * 3 + 1;
}

} // namespace tarvo::symbolprobe

namespace tarvo::testing
{
namespace
{

// Holds the texts as strings because the buffers they come from end with Look.
struct Lookup
{
	Bool found;
	std::string symbol;
	std::string module;
	Int offset;
};

// The sizes are the capacities told to the lookup and may be smaller than the real arrays. They
// must lie in 1 to 256 and 1 to 128, since the last byte of each is read back.
Lookup Look(const void* address, Int symbolSize = 256, Int moduleSize = 128)
{
	char symbol[256];
	char module[128];
	// Filling with 'x' makes a missing terminator visible. The last byte of the stated capacity
	// must be zero even when the text is much shorter.
	memset(symbol, 'x', sizeof(symbol));
	memset(module, 'x', sizeof(module));
	FixedBuffer symbolBuffer{symbol, symbolSize};
	FixedBuffer moduleBuffer{module, moduleSize};
	// Starts at a value no test expects, so an offset that was never written shows up.
	Int offset = -1;
	const Bool found = GetSymbolForAddress(address, symbolBuffer, moduleBuffer, &offset);
	EXPECT_EQ(symbol[symbolSize - 1], 0) << "the symbol buffer stays terminated";
	EXPECT_EQ(module[moduleSize - 1], 0) << "the module buffer stays terminated";
	return {found, symbol, module, offset};
}

std::string AddressText(const void* address)
{
	// A 64-bit address prints as at most 18 characters, "0x" and 16 digits, which fits with the
	// terminator.
	char text[20];
	snprintf(text, sizeof(text), "%p", address);
	return text;
}

const void* CodeAddress(int (*function)(int), Int offset)
{
	// Goes through a char pointer so that the offset counts bytes.
	return reinterpret_cast<const char*>(function) + offset;
}

TEST(SymbolLookup, NamesAnUnexportedFunctionWithItsModuleAndOffset)
{
	// 2 * 3 + 1 is 7.
	EXPECT_EQ(symbolprobe::KnownFunction(2), 7);
	const Lookup lookup = Look(CodeAddress(&symbolprobe::KnownFunction, 3));
	EXPECT_TRUE(lookup.found);
	EXPECT_EQ(lookup.symbol, "tarvo::symbolprobe::KnownFunction(int)");
	EXPECT_EQ(lookup.offset, 3);
	// The module of a function of the program is the program's file.
	EXPECT_EQ(lookup.module, std::filesystem::read_symlink("/proc/self/exe").filename().string());
}

TEST(SymbolLookup, FunctionStartHasOffsetZero)
{
	const Lookup lookup = Look(CodeAddress(&symbolprobe::KnownFunction, 0));
	EXPECT_EQ(lookup.symbol, "tarvo::symbolprobe::KnownFunction(int)");
	EXPECT_EQ(lookup.offset, 0);
}

TEST(SymbolLookup, ExportedCFunctionKeepsModuleAndShowsTheAddress)
{
	// A C name does not demangle: it follows the address, as the loader gives it.
	const void* address = reinterpret_cast<const void*>(&getpid);
	const Lookup lookup = Look(address);
	EXPECT_TRUE(lookup.found);
	EXPECT_NE(lookup.module.find("libc"), std::string::npos) << lookup.module;
	// The symbol text is expected as the address, one space and then the raw name.
	const std::string prefix = AddressText(address) + " ";
	ASSERT_EQ(lookup.symbol.substr(0, prefix.size()), prefix) << lookup.symbol;
	// Looks for a part of the name because a C library may export the same address under an alias
	// such as __getpid.
	EXPECT_NE(lookup.symbol.find("getpid", prefix.size()), std::string::npos) << lookup.symbol;
	EXPECT_EQ(lookup.offset, 0);
}

TEST(SymbolLookup, ExportedSymbolsOfALibraryAreDemangledWithTheirOffset)
{
	// dlsym knows exported names in their mangled form; this one is std::terminate().
	const void* terminate = dlsym(RTLD_DEFAULT, "_ZSt9terminatev");
	ASSERT_NE(terminate, nullptr);
	for (const Int offset : {Int(0), Int(5)})
	{
		const Lookup lookup = Look(static_cast<const char*>(terminate) + offset);
		EXPECT_TRUE(lookup.found);
		EXPECT_EQ(lookup.module, "libstdc++.so.6");
		EXPECT_EQ(lookup.symbol, "std::terminate()");
		EXPECT_EQ(lookup.offset, offset);
	}
}

TEST(SymbolLookup, AddressInAModuleOutsideEverySymbolGivesTheOffsetFromTheLoadBase)
{
	Dl_info info{};
	// The function serves only to find the library's load base. Offset 16 from there is still
	// inside the ELF header.
	ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, "_ZSt9terminatev"), &info), 0);
	// The file's header lies in its first mapped segment and in no function.
	const void* address = static_cast<const char*>(info.dli_fbase) + 16;
	const Lookup lookup = Look(address);
	EXPECT_TRUE(lookup.found);
	EXPECT_EQ(lookup.module, "libstdc++.so.6");
	EXPECT_EQ(lookup.symbol, AddressText(address));
	EXPECT_EQ(lookup.offset, 16);
}

TEST(SymbolLookup, AddressOutsideEveryModuleGivesFalseAndTheAddressText)
{
	// Linux keeps the lowest page unmapped by default, so neither address belongs to a module. The
	// symbol text is still filled in, which lets a caller print it without looking at the result.
	for (const void* address : {static_cast<const void*>(nullptr), reinterpret_cast<const void*>(UInt(0x10))})
	{
		const Lookup lookup = Look(address);
		EXPECT_FALSE(lookup.found);
		EXPECT_EQ(lookup.symbol, AddressText(address));
		EXPECT_EQ(lookup.module, "");
		EXPECT_EQ(lookup.offset, 0);
	}
}

// The probe library loaded for one test.
class ProbeLibrary
{
public:
	// RTLD_LOCAL keeps the probe's names out of the global scope, as both variants export the same
	// ones. A failed load leaves the handle null; dlsym then searches the global scope, finds no
	// probe function, and the test's asserts stop it.
	explicit ProbeLibrary(const char* path) : _handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) { EXPECT_NE(_handle, nullptr) << dlerror(); }
	~ProbeLibrary()
	{
		if (_handle)
			dlclose(_handle);
	}
	// A copy would close the same handle twice.
	ProbeLibrary(const ProbeLibrary&) = delete;
	ProbeLibrary& operator=(const ProbeLibrary&) = delete;

	const char* Plain() const { return static_cast<const char*>(dlsym(_handle, "symbolprobe_plain")); }
	const char* Hidden() const
	{
		// dlsym cannot find a hidden function, so an exported helper of the library returns its
		// address.
		auto* where = reinterpret_cast<void* (*)()>(dlsym(_handle, "symbolprobe_hidden_address"));
		return where ? static_cast<const char*>(where()) : nullptr;
	}
	const char* LoadBase() const
	{
		Dl_info info{};
		return dladdr(Plain(), &info) ? static_cast<const char*>(info.dli_fbase) : nullptr;
	}

private:
	void* _handle;
};

TEST(SymbolLookup, ALibraryIsNamedFromItsSymbolTableAndWithoutItByTheOffsetFromItsLoadBase)
{
	struct Variant
	{
		const char* _path;
		const char* _module;
		Bool _hasSymbolTable;
	};
	const Variant variants[] = {
		{TARVO_SYMBOLPROBE_FULL, "symbolprobe_full.so", true},
		{TARVO_SYMBOLPROBE_STRIPPED, "symbolprobe_stripped.so", false},
	};
	for (const Variant& variant : variants)
	{
		SCOPED_TRACE(variant._module);
		// Unloaded at the end of each round, so addresses taken from it must not be used beyond
		// that.
		const ProbeLibrary library(variant._path);
		ASSERT_NE(library.Plain(), nullptr);
		ASSERT_NE(library.Hidden(), nullptr);
		ASSERT_NE(library.LoadBase(), nullptr);

		// An exported C name is in the dynamic table either way: kept raw after the address.
		const Lookup plain = Look(library.Plain() + 2);
		EXPECT_TRUE(plain.found);
		EXPECT_EQ(plain.module, variant._module);
		EXPECT_EQ(plain.symbol, AddressText(library.Plain() + 2) + " symbolprobe_plain");
		EXPECT_EQ(plain.offset, 2);

		const char* const hidden = library.Hidden() + 1;
		const Lookup lookup = Look(hidden);
		EXPECT_TRUE(lookup.found);
		EXPECT_EQ(lookup.module, variant._module);
		// With the table the offset counts from the function's start, here 1. Without it there is
		// no name, and the offset counts from the load base.
		if (variant._hasSymbolTable)
		{
			EXPECT_EQ(lookup.symbol, "symbolprobe::Hidden(int)");
			EXPECT_EQ(lookup.offset, 1);
		}
		else
		{
			// Ready for addr2line on the module file.
			EXPECT_EQ(lookup.symbol, AddressText(hidden));
			EXPECT_EQ(lookup.offset, hidden - library.LoadBase());
		}
	}
}

TEST(SymbolLookup, TextsAreCutToTheBuffers)
{
	// A capacity of 1 has room for the terminator alone, yet the lookup still succeeds.
	const Lookup tiny = Look(CodeAddress(&symbolprobe::KnownFunction, 1), 1, 1);
	EXPECT_TRUE(tiny.found);
	EXPECT_EQ(tiny.symbol, "");
	EXPECT_EQ(tiny.module, "");

	// Capacities of 6 and 5 leave 5 and 4 characters. The second check needs a test program whose
	// file name starts with "kern".
	const Lookup cut = Look(CodeAddress(&symbolprobe::KnownFunction, 1), 6, 5);
	EXPECT_EQ(cut.symbol, "tarvo");
	EXPECT_EQ(cut.module, "kern");
}

} // namespace
} // namespace tarvo::testing
