/*
 * Finds the function around a run-time address by reading the module's file instead of asking the
 * loader. The file is mapped, its header checked, and the address turned into a link-time one by
 * taking off the load bias. The symbol tables are then searched, and the name is copied into the
 * result before the mapping ends. Offsets read from the file go through At or TextAt, which answer
 * null when they point outside it.
 */
#include "sys_linux/elfsymbols.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace tarvo
{

namespace
{

// A read-only mapping of a whole file.
class MappedFile
{
public:
	explicit MappedFile(const char* path)
	{
		const int fd = open(path, O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			return;
		struct stat status;
		// For a folder, a device or an empty file _data stays null, and At and TextAt then answer
		// null.
		if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
		{
			void* data = mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
			if (data != MAP_FAILED)
			{
				_data = static_cast<const UInt8*>(data);
				_size = UInt(status.st_size);
			}
		}
		// The mapping stays valid after its descriptor is closed.
		close(fd);
	}

	~MappedFile()
	{
		if (_data)
			munmap(const_cast<UInt8*>(_data), size_t(_size));
	}

	// A copy would unmap the same memory a second time.
	MappedFile(const MappedFile&) = delete;
	MappedFile& operator=(const MappedFile&) = delete;

	// The count records of T at offset, or null when they do not lie inside the file.
	template <typename T>
	const T* At(UInt offset, UInt count = 1) const
	{
		// Subtracting and dividing keeps huge values from overflowing. In a 100-byte file, three
		// 24-byte records at offset 40 are refused: 60 / 24 leaves room for two.
		if (!_data || offset > _size || count > (_size - offset) / sizeof(T) || offset % alignof(T) != 0)
			return nullptr;
		return reinterpret_cast<const T*>(_data + offset);
	}

	// The NUL-terminated text at offset inside [begin, begin + size), or null.
	const char* TextAt(UInt begin, UInt size, UInt offset) const
	{
		if (!_data || begin > _size || size > _size - begin || offset >= size)
			return nullptr;
		const char* text = reinterpret_cast<const char*>(_data + begin + offset);
		return memchr(text, 0, size_t(size - offset)) ? text : nullptr;
	}

private:
	const UInt8* _data = nullptr;
	UInt _size = 0;
};

Bool IsElf64(const Elf64_Ehdr* header)
{
	return header && memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_ident[EI_CLASS] == ELFCLASS64 &&
		header->e_shentsize == sizeof(Elf64_Shdr);
}

// The tightest function of one symbol table around the link-time address.
Bool SearchTable(const MappedFile& file, const Elf64_Shdr* sections, UInt sectionCount, const Elf64_Shdr& table, UInt linkAddress,
	ElfSymbol& found, UInt bias)
{
	// sh_link is the index of the string table's section, so it is checked before it is used.
	if (table.sh_entsize != sizeof(Elf64_Sym) || table.sh_link >= sectionCount)
		return false;
	const Elf64_Shdr& strings = sections[table.sh_link];
	const UInt count = table.sh_size / sizeof(Elf64_Sym);
	const auto* symbols = file.At<Elf64_Sym>(table.sh_offset, count);
	if (!symbols)
		return false;
	const Elf64_Sym* best = nullptr;
	for (UInt i = 0; i < count; ++i)
	{
		const Elf64_Sym& s = symbols[i];
		if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_shndx == SHN_UNDEF || s.st_value > linkAddress)
			continue;
		// The test above rules out a start beyond the address, so this cannot wrap. A function at
		// 0x1000 of size 0x20 covers up to 0x101F; one of size 0 covers only its first byte.
		const Bool inside = linkAddress - s.st_value < (s.st_size ? s.st_size : 1);
		if (inside && (!best || s.st_value > best->st_value))
			best = &s;
	}
	if (!best)
		return false;
	const char* name = file.TextAt(strings.sh_offset, strings.sh_size, best->st_name);
	if (!name || !*name)
		return false;
	found._name = name;
	found._start = best->st_value + bias;
	return true;
}

} // namespace

Bool FindElfSymbol(const char* path, UInt loadBase, UInt address, ElfSymbol& found)
{
	if (!path || !*path)
		return false;
	const MappedFile file(path);
	const auto* header = file.At<Elf64_Ehdr>(0);
	if (!IsElf64(header))
		return false;
	// Shared objects and position-independent programs are linked at 0.
	const UInt bias = header->e_type == ET_DYN ? loadBase : 0;
	if (address < bias)
		return false;
	const UInt sectionCount = header->e_shnum;
	const auto* sections = file.At<Elf64_Shdr>(header->e_shoff, sectionCount);
	if (!sections)
		return false;
	// The kind is the outer loop, so SHT_SYMTAB sections are tried before SHT_DYNSYM, whatever
	// their order in the file.
	for (const UInt32 kind : {UInt32(SHT_SYMTAB), UInt32(SHT_DYNSYM)})
		for (UInt i = 0; i < sectionCount; ++i)
			if (sections[i].sh_type == kind && SearchTable(file, sections, sectionCount, sections[i], address - bias, found, bias))
				return true;
	return false;
}

} // namespace tarvo
