/*
 * Turns a code address into a module name, a readable symbol and an offset for traces. The dynamic
 * loader is asked first and the module's ELF file second; without a symbol, the address itself
 * becomes the text. Output goes into the caller's buffers, cut to their size, and buffers without
 * room are skipped.
 */
#include "sys_linux/symbollookup.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sys_linux/elfsymbols.h"
#include "tarvo/interfacevalues.h"

namespace tarvo
{

namespace
{

// At most size - 1 characters, always terminated; nothing without room.
void CopyText(FixedBuffer& buffer, const char* text)
{
	if (!buffer._address || buffer._size <= 0)
		return;
	auto* chars = static_cast<char*>(buffer._address);
	const size_t length = strnlen(text, size_t(buffer._size - 1));
	memcpy(chars, text, length);
	chars[length] = 0;
}

void Clear(FixedBuffer& buffer)
{
	if (!buffer._address || buffer._size <= 0)
		return;
	// With size 1 both stores hit the same byte.
	auto* chars = static_cast<char*>(buffer._address);
	chars[0] = 0;
	chars[buffer._size - 1] = 0;
}

std::string AddressText(const void* address)
{
	char text[20];
	snprintf(text, sizeof(text), "%p", address);
	return text;
}

void CopyAddressText(FixedBuffer& buffer, const void* address)
{
	CopyText(buffer, AddressText(address).c_str());
}

const char* BaseName(const char* path)
{
	const char* slash = strrchr(path, '/');
	return slash ? slash + 1 : path;
}

} // namespace

// True means the module was found, even when no symbol was; false leaves module empty and the
// address as symbol text.
Bool GetSymbolForAddress(const void* address, FixedBuffer& symbol, FixedBuffer& module, Int* offset)
{
	Clear(symbol);
	Clear(module);
	if (offset)
		*offset = 0;
	Dl_info info{};
	if (!address || !dladdr(address, &info) || !info.dli_fname)
	{
		CopyAddressText(symbol, address);
		return false;
	}
	CopyText(module, BaseName(info.dli_fname));

	ElfSymbol found;
	// dladdr knows only dynamic symbols, so others, such as static functions, need the search in
	// the file.
	if (info.dli_sname && info.dli_saddr)
	{
		found._name = info.dli_sname;
		found._start = reinterpret_cast<UInt>(info.dli_saddr);
	}
	else if (!FindElfSymbol(info.dli_fname, reinterpret_cast<UInt>(info.dli_fbase), reinterpret_cast<UInt>(address), found))
		found._name.clear();

	// Without a symbol the offset is from the load base, as addr2line takes it.
	if (found._name.empty())
	{
		CopyAddressText(symbol, address);
		// Base 0x7f0000000000 and address 0x7f0000001234 give 0x1234.
		if (offset)
			*offset = Int(reinterpret_cast<UInt>(address) - reinterpret_cast<UInt>(info.dli_fbase));
		return true;
	}
	if (offset)
		*offset = Int(reinterpret_cast<UInt>(address) - found._start);
	int status = -1;
	// The demangled text is allocated with malloc, hence the free below, which also accepts the
	// null of a failed call.
	char* readable = abi::__cxa_demangle(found._name.c_str(), nullptr, nullptr, &status);
	if (readable && status == 0)
		CopyText(symbol, readable);
	else
	{
		// A plain C name does not demangle: it is kept after the address.
		CopyText(symbol, (AddressText(address) + " " + found._name).c_str());
	}
	free(readable);
	return true;
}

} // namespace tarvo
