// Reads a framework's declaration table and writes its registration units,
// the client-table types and a constant copy of the table for the tests:
//   registergen <table> <output folder> <name> <unit count>
// The name ("core", "crypt") prefixes the headers, the constants' namespace
// and the module record (coreFrameworkModule). A malformed table stops the
// build with the line that is wrong.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

// What the command line names.
int unitCount = 0;
std::string name;

// The release words of data type entries and the release kinds they name.
const std::map<std::string, const char*> RELEASE_KINDS = {{"id", "ID"}, {"data", "DATA"}, {"delegate", "DELEGATE"},
	{"member", "MEMBER"}, {"thread", "THREAD"}, {"conversiontestset", "CONVERSION_TEST_SET"}};

struct Slot
{
	int kind = 0;
	std::string name;
	std::string member;
	std::string type;
};

struct StaticInterface
{
	std::string id;
	int unit = 0;
	std::string header;
	int refKind = 0;
	unsigned flags = 0;
	int slotCount = 0;
	std::vector<int> kinds;
	std::string tableType;
	std::string instance;
	std::string binding;
	std::string defaultImplementation;
	std::string base;
	std::vector<Slot> slots;
};

struct ObjectInterface
{
	std::string id;
	int unit = 0;
	int refKind = 0;
	unsigned flags = 0;
	int blockSize = 0;
	std::vector<std::string> bases;
	std::vector<std::string> methods;
};

struct DeclaredObject
{
	std::string kind;
	int unit = 0;
	std::string header;
	std::string id;
	std::string registry;
	int words = 0;
	std::string type;
	std::string release;
	std::string record;
};

struct Dependency
{
	int unit = 0;
	std::string id;
	std::string target;
};

struct Table
{
	int moduleUnit = 0;
	std::string moduleId;
	unsigned moduleFlags = 0;
	// The modules the module depends on.
	std::vector<std::string> moduleDependencies;
	// Headers the client tables include besides the core's types.
	std::vector<std::string> includes;
	std::vector<Dependency> dependencies;
	std::string timeLimits[2];
	std::vector<std::string> urlSchemes;
	std::set<int> timeZoneUnits;
	std::vector<std::string> timeZoneOffsets;
	std::vector<StaticInterface> statics;
	std::vector<ObjectInterface> objectInterfaces;
	std::vector<DeclaredObject> objects;
};

// The table being read, for messages.
std::string tablePath;
// Its file name, for the generated files' first line.
std::string tableName;

[[noreturn]] void Fail(int line, const std::string& message)
{
	std::fprintf(stderr, "%s:%d: %s\n", tablePath.c_str(), line, message.c_str());
	std::exit(1);
}

// Words of a line; a quoted word keeps its blanks and loses its quotes.
std::vector<std::string> Split(const std::string& text, int line)
{
	std::vector<std::string> words;
	size_t i = 0;
	while (i < text.size())
	{
		if (text[i] == ' ' || text[i] == '\t')
		{
			++i;
			continue;
		}
		if (text[i] == '"')
		{
			const size_t end = text.find('"', i + 1);
			if (end == std::string::npos)
				Fail(line, "unterminated quote");
			words.push_back(text.substr(i + 1, end - i - 1));
			i = end + 1;
			continue;
		}
		size_t end = i;
		while (end < text.size() && text[end] != ' ' && text[end] != '\t')
			++end;
		words.push_back(text.substr(i, end - i));
		i = end;
	}
	return words;
}

int ToInt(const std::string& text, int line)
{
	char* end = nullptr;
	const long value = std::strtol(text.c_str(), &end, 0);
	if (text.empty() || *end)
		Fail(line, "not a number: " + text);
	return int(value);
}

int UnitOf(const std::string& text, int line)
{
	const int unit = ToInt(text, line);
	if (unit < 1 || unit > unitCount)
		Fail(line, "no such unit: " + text);
	return unit;
}

Table Read(const char* path)
{
	std::ifstream file(path);
	if (!file)
		Fail(0, std::string("cannot read ") + path);
	Table table;
	std::string text;
	int line = 0;
	StaticInterface* open = nullptr;
	while (std::getline(file, text))
	{
		++line;
		if (text.empty() || text[0] == '#')
			continue;
		if (open && text.rfind("  ", 0) == 0)
		{
			const std::vector<std::string> words = Split(text, line);
			if (words.size() < 3)
				Fail(line, "a slot needs a kind, a name and a function type");
			Slot slot;
			slot.kind = ToInt(words[0], line);
			const size_t assign = words[1].find('=');
			slot.name = words[1].substr(0, assign);
			slot.member = assign == std::string::npos ? slot.name : words[1].substr(assign + 1);
			const size_t typeStart = text.find(words[1]) + words[1].size() + 1;
			slot.type = text.substr(typeStart);
			open->slots.push_back(slot);
			continue;
		}
		const std::vector<std::string> words = Split(text, line);
		const std::string& what = words[0];
		if (what == "end")
		{
			if (!open)
				Fail(line, "end without interface");
			open = nullptr;
		}
		else if (open)
			Fail(line, "missing end of " + open->id);
		else if (what == "module")
		{
			if (words.size() != 6 || words[1] != "unit" || words[4] != "flags")
				Fail(line, "module unit N ID flags F");
			table.moduleUnit = UnitOf(words[2], line);
			table.moduleId = words[3];
			table.moduleFlags = unsigned(ToInt(words[5], line));
		}
		else if (what == "moduledependency")
		{
			if (words.size() != 2)
				Fail(line, "moduledependency ID");
			table.moduleDependencies.push_back(words[1]);
		}
		else if (what == "include")
		{
			if (words.size() != 2)
				Fail(line, "include HEADER");
			table.includes.push_back(words[1]);
		}
		else if (what == "dependency")
		{
			if (words.size() != 6 || words[1] != "unit" || words[4] != "target")
				Fail(line, "dependency unit N ID target NAME");
			table.dependencies.push_back({UnitOf(words[2], line), words[3], words[5]});
		}
		else if (what == "timelimits")
		{
			if (words.size() != 3)
				Fail(line, "timelimits MAX MIN");
			table.timeLimits[0] = words[1];
			table.timeLimits[1] = words[2];
		}
		else if (what == "urlscheme")
			table.urlSchemes.push_back(words.at(1));
		else if (what == "timezoneoffsets")
		{
			size_t i = 2;
			for (; i < words.size() && words[i] != "values"; ++i)
				table.timeZoneUnits.insert(UnitOf(words[i], line));
			for (++i; i < words.size(); ++i)
				table.timeZoneOffsets.push_back(words[i]);
		}
		else if (what == "interface")
		{
			StaticInterface entry;
			entry.id = words.at(1);
			size_t i = 2;
			while (i < words.size())
			{
				const std::string& key = words[i];
				if (i + 1 >= words.size())
					Fail(line, "missing value of " + key);
				if (key == "unit")
					entry.unit = UnitOf(words[i + 1], line);
				else if (key == "header")
					entry.header = words[i + 1];
				else if (key == "refkind")
					entry.refKind = ToInt(words[i + 1], line);
				else if (key == "flags")
					entry.flags = unsigned(ToInt(words[i + 1], line));
				else if (key == "slots")
					entry.slotCount = ToInt(words[i + 1], line);
				else if (key == "kinds")
				{
					for (const std::string& kind : Split(words[i + 1], line))
						entry.kinds.push_back(ToInt(kind, line));
				}
				else if (key == "table")
				{
					if (i + 2 >= words.size())
						Fail(line, "table TYPE INSTANCE");
					entry.tableType = words[i + 1];
					entry.instance = words[i + 2];
					++i;
				}
				else if (key == "binding")
					entry.binding = words[i + 1];
				else if (key == "default")
					entry.defaultImplementation = words[i + 1];
				else if (key == "base")
					entry.base = words[i + 1];
				else
					Fail(line, "unknown word: " + key);
				i += 2;
			}
			table.statics.push_back(entry);
			open = &table.statics.back();
		}
		else if (what == "objectinterface")
		{
			ObjectInterface entry;
			entry.id = words.at(1);
			size_t i = 2;
			for (; i + 1 < words.size() && words[i] != "bases"; i += 2)
			{
				if (words[i] == "unit")
					entry.unit = UnitOf(words[i + 1], line);
				else if (words[i] == "refkind")
					entry.refKind = ToInt(words[i + 1], line);
				else if (words[i] == "flags")
					entry.flags = unsigned(ToInt(words[i + 1], line));
				else if (words[i] == "size")
					entry.blockSize = ToInt(words[i + 1], line);
				else
					Fail(line, "unknown word: " + words[i]);
			}
			for (++i; i < words.size() && words[i] != "methods"; ++i)
				entry.bases.push_back(words[i]);
			for (++i; i < words.size(); ++i)
				entry.methods.push_back(words[i]);
			table.objectInterfaces.push_back(entry);
		}
		else if (what == "datatype" || what == "parametric" || what == "registry" || what == "class" || what == "errorclass"
			|| what == "factory" || what == "component" || what == "internedid")
		{
			DeclaredObject entry;
			entry.kind = what;
			size_t i = 1;
			std::vector<std::string> positional;
			while (i < words.size())
			{
				const std::string& key = words[i];
				if ((key == "unit" || key == "header" || key == "words" || key == "type" || key == "release" || key == "record")
					&& i + 1 < words.size())
				{
					if (key == "unit")
						entry.unit = UnitOf(words[i + 1], line);
					else if (key == "header")
						entry.header = words[i + 1];
					else if (key == "words")
						entry.words = ToInt(words[i + 1], line);
					else if (key == "type")
						entry.type = words[i + 1];
					else if (key == "release")
					{
						entry.release = words[i + 1];
						if (!RELEASE_KINDS.count(entry.release))
							Fail(line, "unknown release " + entry.release);
					}
					else
						entry.record = words[i + 1];
					i += 2;
				}
				else
					positional.push_back(words[i++]);
			}
			if (what == "registry")
			{
				if (positional.size() != 2)
					Fail(line, "registry REGISTRY ENTRY");
				entry.registry = positional[0];
				entry.id = positional[1];
			}
			else
			{
				if (positional.size() != 1)
					Fail(line, "one id expected");
				entry.id = positional[0];
				if (what == "parametric")
					entry.registry = "tarvo.ParametricTypes";
			}
			if (!entry.unit)
				Fail(line, "missing unit");
			table.objects.push_back(entry);
		}
		else
			Fail(line, "unknown declaration: " + what);
	}
	if (open)
		Fail(line, "missing end of " + open->id);
	return table;
}

const StaticInterface* FindStatic(const Table& table, const std::string& id)
{
	for (const StaticInterface& entry : table.statics)
		if (entry.id == id)
			return &entry;
	return nullptr;
}

// The parts of a static interface's table, root first.
std::vector<const StaticInterface*> PartsOf(const Table& table, const StaticInterface& entry)
{
	std::vector<const StaticInterface*> parts;
	for (const StaticInterface* part = &entry; part; part = part->base.empty() ? nullptr : FindStatic(table, part->base))
		parts.insert(parts.begin(), part);
	return parts;
}

void Check(const Table& table)
{
	std::set<std::string> ids;
	for (const StaticInterface& entry : table.statics)
	{
		if (!ids.insert(entry.id).second)
			Fail(0, "declared twice: " + entry.id);
		if (!entry.base.empty() && !FindStatic(table, entry.base))
			Fail(0, entry.id + ": unknown base " + entry.base);
		int total = 0;
		for (const StaticInterface* part : PartsOf(table, entry))
			total += int(part->slots.size());
		if (total != entry.slotCount)
			Fail(0, entry.id + ": its slot lines do not add up to its slot count");
		std::set<std::string> members;
		for (const StaticInterface* part : PartsOf(table, entry))
			for (const Slot& slot : part->slots)
				if (!members.insert(slot.member).second)
					Fail(0, entry.id + ": two slots share the member name " + slot.member);
	}
	for (const ObjectInterface& entry : table.objectInterfaces)
		if (!ids.insert(entry.id).second)
			Fail(0, "declared twice: " + entry.id);
}

std::string Quote(const std::string& text)
{
	return "\"" + text + "\"";
}

std::string Banner()
{
	return "// Generated by registergen from " + tableName + "; do not edit.\n";
}

// "the core", "the crypt framework": the owner of the declarations, in comments.
std::string Owner()
{
	return name == "core" ? "the core" : "the " + name + " framework";
}

// "coreFrameworkModule": the record every unit of the table registers with.
std::string ModuleRecord()
{
	return name + "FrameworkModule";
}

// "tarvo.IoErrorInterface#1" -> "ioErrorInterfaceDeclaration".
std::string DeclarationName(const std::string& id)
{
	std::string name = id.substr(id.find('.') + 1);
	name = name.substr(0, name.find('#'));
	name[0] = char(std::tolower(static_cast<unsigned char>(name[0])));
	return name + "Declaration";
}

const char* KindName(int kind)
{
	static const char* const names[] = {"NONE", "FREE", "VALUE", "FLOAT", "CONSTREF", "WRAPPER"};
	return names[kind];
}

std::string KindList(const std::vector<int>& kinds)
{
	std::string text;
	for (int kind : kinds)
		text += (text.empty() ? "" : " ") + std::to_string(kind);
	return text;
}

void Write(const std::string& path, const std::string& text)
{
	// Unchanged output keeps its time stamp, so nothing rebuilds needlessly.
	std::ifstream old(path);
	std::stringstream current;
	current << old.rdbuf();
	if (old && current.str() == text)
		return;
	std::ofstream file(path);
	file << text;
	if (!file)
		Fail(0, "cannot write " + path);
}

std::string ObjectInterfaces(const Table& table)
{
	std::ostringstream out;
	out << Banner() << "// The declarations of " << Owner() << "'s object interfaces.\n"
		   "#pragma once\n\nnamespace tarvo\n{\n\nstruct ObjectInterfaceDeclaration;\n\n";
	for (const ObjectInterface& entry : table.objectInterfaces)
		out << "// " << Quote(entry.id) << "\nextern ObjectInterfaceDeclaration " << DeclarationName(entry.id) << ";\n";
	out << "\n} // namespace tarvo\n";
	return out.str();
}

// "weakRefServicesBinding" -> "weakRefServicesMethodHashes".
std::string MethodHashesName(const StaticInterface& entry)
{
	const std::string suffix = "Binding";
	std::string stem = entry.binding;
	if (stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
		stem.resize(stem.size() - suffix.size());
	return stem + "MethodHashes";
}

std::string ClientTables(const Table& table)
{
	std::ostringstream out;
	out << Banner() << "// The client tables of " << Owner() << "'s static interfaces, one slot per method.\n"
		<< "#pragma once\n\n#include \"tarvo/coreinterfacetypes.h\"\n#include \"tarvo/methodhash.h\"\n";
	for (const std::string& header : table.includes)
		out << "#include " << Quote(header) << "\n";
	out << "\nnamespace tarvo\n{\n\nstruct InterfaceBinding;\n";
	for (const StaticInterface& entry : table.statics)
	{
		out << "\n// " << Quote(entry.id) << "\nstruct " << entry.tableType << "\n{\n";
		for (const StaticInterface* part : PartsOf(table, entry))
			for (const Slot& slot : part->slots)
				out << "\tSlotFunction<" << slot.type << "> " << slot.member << ";\n";
		out << "};\n\nstatic_assert(sizeof(" << entry.tableType << ") == " << entry.slotCount << " * sizeof(void*));\n\n";
		out << "extern " << entry.tableType << " " << entry.instance << ";\nextern InterfaceBinding " << entry.binding << ";\n";
		// The implementing side's codes, slot by slot, from the same rows.
		out << "inline constexpr UInt " << MethodHashesName(entry) << "[" << entry.slotCount << "] = {\n";
		for (const StaticInterface* part : PartsOf(table, entry))
			for (const Slot& slot : part->slots)
				out << "\tHashMethod(" << Quote(part->id) << ", " << Quote(slot.name) << ", " << Quote(slot.type) << "),\n";
		out << "};\n";
	}
	out << "\n} // namespace tarvo\n";
	return out.str();
}

// The core's table names the header constants; every unit keeps a copy.
bool DefinesHeaderConstants(const Table& table)
{
	return !table.timeLimits[0].empty();
}

// Constant copy of the table: the counts and rows the tests and the
// compile-time checks read.
std::string DeclarationTable(const Table& table)
{
	std::ostringstream out;
	out << Banner() << "#pragma once\n\n#include \"tarvo/coredeclarationrows.h\"\n\nnamespace tarvo::" << name << "declarations\n{\n\n";
	// The row types are the core's.
	if (name != "core")
		out << "using namespace coredeclarations;\n\n";
	out << "inline constexpr StaticInterfaceRow staticInterfaces[] = {\n";
	for (const StaticInterface& entry : table.statics)
	{
		std::vector<int> kinds;
		for (const StaticInterface* part : PartsOf(table, entry))
			for (const Slot& slot : part->slots)
				kinds.push_back(slot.kind);
		out << "\t{" << Quote(entry.id) << ", " << entry.unit << ", " << Quote(entry.header) << ", " << entry.slotCount << ", "
			<< Quote(KindList(entry.kinds)) << ", " << Quote(KindList(kinds)) << ", " << entry.refKind << ", 0x" << std::hex << entry.flags
			<< std::dec << ", " << (entry.defaultImplementation.empty() ? "false" : "true") << ", "
			<< (entry.base.empty() ? "nullptr" : Quote(entry.base)) << ", " << entry.slots.size() << "},\n";
	}
	out << "};\n\n// Every interface's own methods; an implementation matches them by code.\ninline constexpr MethodRow methods[] = {\n";
	for (const StaticInterface& entry : table.statics)
	{
		int slot = entry.slotCount - int(entry.slots.size());
		for (const Slot& method : entry.slots)
			out << "\t{" << Quote(entry.id) << ", " << slot++ << ", " << Quote(method.name) << ", " << Quote(method.type) << ", HashMethod("
				<< Quote(entry.id) << ", " << Quote(method.name) << ", " << Quote(method.type) << ")},\n";
	}
	out << "};\n\ninline constexpr ObjectInterfaceRow objectInterfaces[] = {\n";
	for (const ObjectInterface& entry : table.objectInterfaces)
	{
		out << "\t{" << Quote(entry.id) << ", " << entry.unit << ", " << entry.refKind << ", 0x" << std::hex << entry.flags << std::dec << ", "
			<< entry.blockSize << ", " << entry.methods.size() << ", " << entry.bases.size() << ", "
			<< (entry.bases.empty() ? "nullptr" : Quote(entry.bases[0])) << ", " << (entry.bases.size() > 1 ? Quote(entry.bases[1]) : "nullptr")
			<< "},\n";
	}
	out << "};\n\ninline constexpr ObjectRow objects[] = {\n";
	for (const DeclaredObject& entry : table.objects)
	{
		out << "\t{OBJECTROWKIND::" << (entry.kind == "datatype" ? "DATATYPE" : entry.kind == "parametric" ? "PARAMETRIC" : entry.kind == "registry" ? "REGISTRY"
				: entry.kind == "class" ? "CLASS" : entry.kind == "errorclass" ? "ERRORCLASS" : entry.kind == "factory" ? "FACTORY"
				: entry.kind == "component" ? "COMPONENT" : "INTERNEDID")
			<< ", " << entry.unit << ", " << (entry.registry.empty() ? "nullptr" : Quote(entry.registry)) << ", " << Quote(entry.id) << ", "
			<< entry.words << "},\n";
	}
	out << "};\n\n";
	// The header constants belong to the table that defines them.
	if (DefinesHeaderConstants(table))
	{
		out << "inline constexpr const char* urlSchemes[] = {\n";
		for (const std::string& scheme : table.urlSchemes)
			out << "\t" << Quote(scheme) << ",\n";
		out << "};\n\ninline constexpr Float64 timeZoneOffsets[] = {";
		for (size_t i = 0; i < table.timeZoneOffsets.size(); ++i)
			out << (i ? ", " : "") << table.timeZoneOffsets[i];
		out << "};\n\ninline constexpr Bool unitSetsTimeZones[" << unitCount + 1 << "] = {false";
		for (int unit = 1; unit <= unitCount; ++unit)
			out << ", " << (table.timeZoneUnits.count(unit) ? "true" : "false");
		out << "};\n\ninline constexpr Float64 timeLimits[] = {" << table.timeLimits[0] << ", " << table.timeLimits[1] << "};\n\n";
	}
	out << "inline constexpr const char* moduleId = " << Quote(table.moduleId) << ";\ninline constexpr Int moduleUnit = " << table.moduleUnit
		<< ";\ninline constexpr Int unitCount = " << unitCount << ";\n";
	if (!table.dependencies.empty())
	{
		out << "inline constexpr Int dependencyUnits[] = {";
		for (size_t i = 0; i < table.dependencies.size(); ++i)
			out << (i ? ", " : "") << table.dependencies[i].unit;
		out << "};\n";
	}
	if (!table.moduleDependencies.empty())
	{
		out << "inline constexpr const char* moduleDependencies[] = {";
		for (size_t i = 0; i < table.moduleDependencies.size(); ++i)
			out << (i ? ", " : "") << Quote(table.moduleDependencies[i]);
		out << "};\n";
	}
	out << "\n";
	if (!table.statics.empty())
		out << "static_assert(CheckStaticInterfaces(staticInterfaces));\n";
	if (!table.objectInterfaces.empty())
		out << "static_assert(CheckObjectInterfaces(objectInterfaces));\n";
	out << "\n} // namespace tarvo::" << name << "declarations\n";
	return out.str();
}

// The glue of one static interface: arrays, hash-list function, stand-by
// entries, wrappers and table initialiser.
void WriteStaticGlue(std::ostringstream& out, const Table& table, const StaticInterface& entry)
{
	const std::vector<const StaticInterface*> parts = PartsOf(table, entry);
	const StaticInterface& root = *parts.front();
	const std::string ns = "glue_" + entry.binding;
	out << "\nnamespace " << ns << "\n{\n\n";
	out << "constinit MethodSlot savedTable[" << entry.slotCount << "]{};\nconstinit UInt methodHashes[" << entry.slotCount << "]{};\n\n";
	int offset = 0;
	for (size_t p = 0; p < parts.size(); ++p)
	{
		const StaticInterface& part = *parts[p];
		const std::string suffix = std::to_string(p);
		const size_t count = part.slots.size();
		out << "constexpr UInt hashList" << suffix << "[" << count + 1 << "] = {\n";
		for (const Slot& slot : part.slots)
			out << "\tHashMethod(" << Quote(part.id) << ", " << Quote(slot.name) << ", " << Quote(slot.type) << "),\n";
		out << "\t0};\n";
		out << "constexpr UInt8 kinds" << suffix << "[" << count << "] = {";
		for (size_t k = 0; k < count; ++k)
			out << (k ? ", " : "") << part.slots[k].kind;
		out << "};\n";
		out << "const MethodSlot standBy" << suffix << "[" << count << "] = {\n";
		for (size_t k = 0; k < count; ++k)
		{
			const Slot& slot = part.slots[k];
			if (slot.kind == 5)
				out << "\tnullptr,\n";
			else
				out << "\tStandByEntry<&" << part.binding << ", &" << entry.instance << ", " << offset + int(k) << ", RETURNKIND::" << KindName(slot.kind)
					<< ", " << slot.type << ">::GetEntry(),\n";
		}
		out << "};\n\n";
		offset += int(count);
	}
	// All parts' codes together must differ from each other.
	out << "constexpr UInt allCodes[" << entry.slotCount << "] = {";
	{
		bool first = true;
		for (const StaticInterface* part : parts)
			for (const Slot& slot : part->slots)
			{
				out << (first ? "" : ", ") << "HashMethod(" << Quote(part->id) << ", " << Quote(slot.name) << ", " << Quote(slot.type) << ")";
				first = false;
			}
	}
	out << "};\nstatic_assert(AreCodesDistinct(allCodes), " << Quote("two methods of " + entry.id + " share a hash code") << ");\n\n";
	out << "void CopyHashes(UInt* methodHashes)\n{\n";
	offset = 0;
	for (size_t p = 0; p < parts.size(); ++p)
	{
		out << "\tCopyHashList(methodHashes + " << offset << ", hashList" << p << ");\n";
		offset += int(parts[p]->slots.size());
	}
	out << "}\n\nBool InitializeTable(FillFunction fill, void* clientTable)\n{\n\tMethodSlot* slots = static_cast<MethodSlot*>(clientTable);\n";
	offset = 0;
	for (size_t p = 0; p < parts.size(); ++p)
	{
		const StaticInterface& part = *parts[p];
		const std::string& partTable = part.instance;
		// A base part gets the base interface's own wrappers, which call the
		// base's table at the same position; every wrapper of a family
		// resolves the family's root.
		for (size_t k = 0; k < part.slots.size(); ++k)
		{
			const Slot& slot = part.slots[k];
			if (slot.kind == 5)
				out << "\tStoreWrapper(slots[" << offset + int(k) << "], MethodWrapper<&" << root.binding << ", &" << partTable << ", "
					<< offset + int(k) << ", " << slot.type << ">::GetEntry());\n";
		}
		const bool last = p + 1 == parts.size();
		out << "\t" << (last ? "return " : "if (!") << "fill(&" << part.binding << ", slots + " << offset << ", kinds" << p << ", " << part.slots.size()
			<< ", standBy" << p << ")" << (last ? ";\n" : ")\n\t\treturn false;\n");
		offset += int(part.slots.size());
	}
	out << "}\n\n} // namespace " << ns << "\n";
}

// A new registration step of the unit, ordered by the header it declares.
std::ostringstream& Step(std::vector<std::pair<std::string, std::ostringstream>>& steps, const std::string& header)
{
	steps.emplace_back(header.empty() || header == "-" ? "~" : header, std::ostringstream());
	return steps.back().second;
}

// The type of the reference slot before an object declaration.
const char* ReferenceType(const DeclaredObject& entry)
{
	if (entry.kind == "class" || entry.kind == "errorclass")
		return "ClassImpl";
	return entry.kind == "parametric" ? "ParametricType" : "void";
}

std::string Unit(const Table& table, int unit)
{
	std::ostringstream out;
	out << Banner() << "// Registration unit " << unit << " of " << Owner() << ".\n#include \"tarvo/registrationunit.h\"\n#include \"tarvo/"
		<< name << "clienttables.h\"\n#include \"tarvo/" << name << "objectinterfaces.h\"\n\nnamespace tarvo\n{\n\nextern ModuleEntity "
		<< ModuleRecord() << ";\n";
	if (unit == table.moduleUnit)
		out << "constinit ModuleEntity " << ModuleRecord() << "{};\n";
	for (const StaticInterface& entry : table.statics)
		if (entry.unit == unit)
			out << "constinit InterfaceBinding " << entry.binding << "{};\nconstinit " << entry.tableType << " " << entry.instance << "{};\n";
	for (const ObjectInterface& entry : table.objectInterfaces)
		if (entry.unit == unit)
			out << "constinit ObjectInterfaceDeclaration " << DeclarationName(entry.id) << "{};\n";
	out << "\n} // namespace tarvo\n\nnamespace\n{\n\nusing namespace tarvo;\n\nconstinit TranslationUnitEntity unit{};\n"
		   "constinit RegistrationUnitConstants constants{};\n";
	for (const StaticInterface& entry : table.statics)
		if (entry.unit == unit)
			WriteStaticGlue(out, table, entry);
	out << "\n";
	for (const ObjectInterface& entry : table.objectInterfaces)
	{
		if (entry.unit != unit)
			continue;
		const std::string name = DeclarationName(entry.id);
		out << "constexpr char " << name << "Names[] = " << Quote(entry.id);
		for (const std::string& method : entry.methods)
			out << " \"\\0\" " << Quote(method);
		out << ";\n";
		if (entry.bases.size() != 1)
		{
			out << "constinit const ObjectInterfaceDeclaration* const " << name << "Bases[] = {";
			for (const std::string& base : entry.bases)
				out << "&" << DeclarationName(base) << ", ";
			out << "nullptr};\n";
		}
		out << "static_assert(" << entry.blockSize << " == ObjectInterfaceBlockSize(" << entry.methods.size() << "));\n";
	}
	int objectCount = 0, internedCount = 0;
	for (const DeclaredObject& entry : table.objects)
	{
		if (entry.unit != unit)
			continue;
		if (entry.kind == "internedid")
		{
			++internedCount;
			continue;
		}
		const std::string name = "object" + std::to_string(objectCount++);
		if (entry.kind == "datatype")
		{
			out << "constinit DataTypeDeclaration<" << entry.words << "> " << name << "{};\n";
			if (!entry.type.empty())
				out << "static_assert(" << entry.words << " == RoomWords(sizeof(" << entry.type << ")));\n";
		}
		else if (entry.kind == "component")
			out << "constinit ComponentDeclaration " << name << "{};\n";
		else
			out << "constinit ReferencedDeclaration<" << ReferenceType(entry) << "> " << name << "{};\n";
	}
	if (internedCount)
		out << "constinit InternedId internedIds[" << internedCount << "]{};\nconstinit InternedIdRegistration internedIdRegistrations["
			<< internedCount << "]{};\n";
	for (size_t i = 0; i < table.dependencies.size(); ++i)
		if (table.dependencies[i].unit == unit)
			out << "constinit EntityReference dependency" << i << "{};\n";
	if (unit == table.moduleUnit && !table.moduleDependencies.empty())
	{
		// Literal texts; the records' destructors clear them at exit.
		out << "const Id moduleDependencies[] = {";
		for (size_t i = 0; i < table.moduleDependencies.size(); ++i)
			out << (i ? ", " : "") << "Id(" << Quote(table.moduleDependencies[i]) << ")";
		out << "};\n";
	}
	// Records that other code reaches by name.
	std::ostringstream named;
	objectCount = 0;
	int internedIndex = 0;
	for (const DeclaredObject& entry : table.objects)
	{
		if (entry.unit != unit)
			continue;
		if (entry.kind == "internedid")
		{
			if (!entry.record.empty())
				named << "InternedId& " << entry.record << " = internedIds[" << internedIndex << "];\n";
			++internedIndex;
			continue;
		}
		const std::string name = "object" + std::to_string(objectCount++);
		if (!entry.record.empty())
			named << "ObjectDeclaration& " << entry.record << " = " << name << "._declaration;\n";
	}
	if (!named.str().empty())
		out << "\n} // namespace\n\nnamespace tarvo\n{\n\n" << named.str() << "\n} // namespace tarvo\n\nnamespace\n{\n";

	out << "\nvoid RegisterUnit()\n{\n";
	out << "\tRegisterTranslationUnit(&unit, &" << ModuleRecord() << ", \"register\", EntityBase::FLAGS::GENERATED_UNIT);\n"
		   "\tRegisterExitRelease(&ReleaseEntityIdAtExit, &unit);\n";
	if (unit == table.moduleUnit)
	{
		out << "\tDefineModule(&" << ModuleRecord() << ", " << Quote(table.moduleId) << ", &unit, 0x" << std::hex << table.moduleFlags << std::dec
			<< ");\n\tRegisterExitRelease(&ReleaseEntityIdAtExit, &" << ModuleRecord() << ");\n";
		if (!table.moduleDependencies.empty())
			out << "\t" << ModuleRecord() << "._dependencies = ModuleDependencies{moduleDependencies, " << table.moduleDependencies.size() << "};\n";
	}
	for (size_t i = 0; i < table.dependencies.size(); ++i)
		if (table.dependencies[i].unit == unit)
			out << "\tReferenceDependency(&dependency" << i << ", " << Quote(table.dependencies[i].id) << ", &unit, &" << table.dependencies[i].target
				<< ");\n";
	out << "\tSetHeaderConstants(constants, " << (table.timeZoneUnits.count(unit) ? "true" : "false") << ");\n";
	if (DefinesHeaderConstants(table))
		out << "\tregistrationUnitConstants[" << unit - 1 << "] = &constants;\n";
	// The declarations header by header; what names no header comes last.
	std::vector<std::pair<std::string, std::ostringstream>> steps;
	for (const StaticInterface& entry : table.statics)
	{
		if (entry.unit != unit)
			continue;
		const std::string ns = "glue_" + entry.binding;
		std::ostringstream& out = Step(steps, entry.header);
		out << "\tRegisterInterfaceBinding(&" << entry.binding << ", " << Quote(entry.id) << ", &" << entry.instance << ", " << ns << "::savedTable, "
			<< ns << "::methodHashes, " << entry.slotCount << ", &" << ns << "::CopyHashes, &" << ns << "::InitializeTable, "
			<< (entry.defaultImplementation.empty() ? "nullptr" : "&" + entry.defaultImplementation) << ", &unit, 0x" << std::hex << entry.flags
			<< std::dec << ");\n\tRegisterExitRelease(&ReleaseEntityIdAtExit, &" << entry.binding << ");\n";
	}
	for (const ObjectInterface& entry : table.objectInterfaces)
	{
		if (entry.unit != unit)
			continue;
		const std::string name = DeclarationName(entry.id);
		std::ostringstream& out = Step(steps, "");
		if (entry.bases.size() == 1)
			out << "\tDeclareObjectInterface(&" << name << ", " << name << "Names, " << entry.blockSize << ", &" << DeclarationName(entry.bases[0]);
		else
			out << "\tDeclareObjectInterfaceWithBases(&" << name << ", " << name << "Names, " << entry.blockSize << ", " << name << "Bases";
		out << ", &unit, 0x" << std::hex << entry.flags << std::dec << ");\n\tRegisterExitRelease(&ReleaseEntityIdAtExit, &" << name << ");\n";
	}
	objectCount = 0;
	internedCount = 0;
	for (const DeclaredObject& entry : table.objects)
	{
		if (entry.unit != unit)
			continue;
		std::ostringstream& out = Step(steps, entry.header);
		if (entry.kind == "internedid")
		{
			out << "\tinternedIds[" << internedCount << "]._entry = nullptr;\n\tRegisterInternedId(&internedIdRegistrations[" << internedCount
				<< "], &internedIds[" << internedCount << "], " << Quote(entry.id) << ", &" << ModuleRecord() << ");\n";
			++internedCount;
			continue;
		}
		const std::string name = "object" + std::to_string(objectCount++);
		if (entry.kind == "component")
		{
			out << "\tRegisterComponent(" << name << ", " << Quote(entry.id) << ", &unit);\n";
			continue;
		}
		if (entry.kind == "datatype")
		{
			const std::string room = entry.words == 0 ? "nullptr" : name + "._room";
			const std::string& release = entry.release;
			out << "\tRegisterDataTypeDeclaration<DATATYPERELEASE::"
				<< (release.empty() ? "NONE" : RELEASE_KINDS.at(release))
				<< ">(" << name << ", " << room << ", " << entry.words << ", " << Quote(entry.id) << ", &unit);\n";
			continue;
		}
		if (entry.registry.empty())
			out << "\tRegisterObjectDeclaration(" << name << "._reference, " << name << "._declaration, " << Quote(entry.id) << ", &unit);\n";
		else
			out << "\tRegisterRegistryEntry(" << name << "._reference, " << name << "._declaration, " << Quote(entry.registry) << ", " << Quote(entry.id)
				<< ", &unit);\n";
	}
	std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
	for (const auto& step : steps)
		out << step.second.str();
	out << "}\n\nconst UnitInitializer initializer(&RegisterUnit);\n\n} // namespace\n";
	return out.str();
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 5)
	{
		std::fprintf(stderr, "usage: registergen <table> <output folder> <name> <unit count>\n");
		return 2;
	}
	tablePath = argv[1];
	tableName = tablePath.substr(tablePath.find_last_of('/') + 1);
	name = argv[3];
	unitCount = ToInt(argv[4], 0);
	if (name.empty() || unitCount < 1)
		Fail(0, "a name and at least one unit");
	const Table table = Read(argv[1]);
	Check(table);
	const std::string folder = argv[2];
	Write(folder + "/tarvo/" + name + "clienttables.h", ClientTables(table));
	Write(folder + "/tarvo/" + name + "declarationtable.h", DeclarationTable(table));
	Write(folder + "/tarvo/" + name + "objectinterfaces.h", ObjectInterfaces(table));
	for (int unit = 1; unit <= unitCount; ++unit)
		Write(folder + "/register/register" + std::to_string(unit) + ".cpp", Unit(table, unit));
	return 0;
}
