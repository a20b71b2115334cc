// Code addresses to module, symbol and offset.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "sys_linux/symbollookup.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/interfacevalues.h"

namespace tarvo::symbolprobe
{

// Hidden like every function of the product: only the file's own symbol table names it.
__attribute__((noinline)) int KnownFunction(int value)
{
	return value * 3 + 1;
}

} // namespace tarvo::symbolprobe

namespace tarvo::testing
{
namespace
{

struct Lookup
{
	Bool found;
	std::string symbol;
	std::string module;
	Int offset;
};

Lookup Look(const void* address, Int symbolSize = 256, Int moduleSize = 128)
{
	char symbol[256];
	char module[128];
	memset(symbol, 'x', sizeof(symbol));
	memset(module, 'x', sizeof(module));
	FixedBuffer symbolBuffer{symbol, symbolSize};
	FixedBuffer moduleBuffer{module, moduleSize};
	Int offset = -1;
	const Bool found = GetSymbolForAddress(address, symbolBuffer, moduleBuffer, &offset);
	EXPECT_EQ(symbol[symbolSize - 1], 0) << "the symbol buffer stays terminated";
	EXPECT_EQ(module[moduleSize - 1], 0) << "the module buffer stays terminated";
	return {found, symbol, module, offset};
}

std::string AddressText(const void* address)
{
	char text[20];
	snprintf(text, sizeof(text), "%p", address);
	return text;
}

const void* CodeAddress(int (*function)(int), Int offset)
{
	return reinterpret_cast<const char*>(function) + offset;
}

TEST(SymbolLookup, NamesAnUnexportedFunctionWithItsModuleAndOffset)
{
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
	const std::string prefix = AddressText(address) + " ";
	ASSERT_EQ(lookup.symbol.substr(0, prefix.size()), prefix) << lookup.symbol;
	EXPECT_NE(lookup.symbol.find("getpid", prefix.size()), std::string::npos) << lookup.symbol;
	EXPECT_EQ(lookup.offset, 0);
}

TEST(SymbolLookup, ExportedSymbolsOfALibraryAreDemangledWithTheirOffset)
{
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
	for (const void* address : {static_cast<const void*>(nullptr), reinterpret_cast<const void*>(UInt(0x10))})
	{
		const Lookup lookup = Look(address);
		EXPECT_FALSE(lookup.found);
		EXPECT_EQ(lookup.symbol, AddressText(address));
		EXPECT_EQ(lookup.module, "");
		EXPECT_EQ(lookup.offset, 0);
	}
}

TEST(SymbolLookup, TextsAreCutToTheBuffers)
{
	const Lookup tiny = Look(CodeAddress(&symbolprobe::KnownFunction, 1), 1, 1);
	EXPECT_TRUE(tiny.found);
	EXPECT_EQ(tiny.symbol, "");
	EXPECT_EQ(tiny.module, "");

	const Lookup cut = Look(CodeAddress(&symbolprobe::KnownFunction, 1), 6, 5);
	EXPECT_EQ(cut.symbol, "tarvo");
	EXPECT_EQ(cut.module, "kern");
}

} // namespace
} // namespace tarvo::testing
