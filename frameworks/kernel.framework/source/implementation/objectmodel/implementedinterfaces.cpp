/*
 * Collects the interfaces a class implements into one array sorted by Id. Each declaration is
 * checked against its definition, placed by binary search and followed by its bases through
 * recursion, so that the array holds each interface once. Search and duplicate test use the same
 * comparison, which is why the array must already be in that order on entry.
 */
#include "implementation/objectmodel/implementedinterfaces.h"

#include <atomic>
#include <cstring>

#include "implementation/objectmodel/entityregistry.h"
#include "implementation/errors/kernelerrors.h"
#include "implementation/kernelmodule.h"
#include "tarvo/entity.h"
#include "tarvo/sourcelocation.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr SourceLocation MISSING_DEFINITION_LOCATION{"object_impl", 672, nullptr};
constexpr SourceLocation OUTDATED_LOCATION{"object_impl", 674, nullptr};
constexpr SourceLocation NO_MEMORY_LOCATION{"resultbase", 972, nullptr};

// The first position whose interface is not ordered before the id.
Int LowerBound(const ImplementedInterfaceArray& interfaces, const Id& id)
{
	// Halves the range until low and high meet. For c in a, c, e: position 1 is not before c, so
	// high becomes 1; position 0 is before it, so low becomes 1, the answer. An Id behind all
	// others gives the count.
	Int low = 0;
	Int high = interfaces.GetCount();
	while (low < high)
	{
		const Int middle = (low + high) / 2;
		if (CompareInterfaceIds(interfaces[middle]->_id, id) < 0)
			low = middle + 1;
		else
			high = middle;
	}
	return low;
}

const char* ModuleNameOf(const EntityBase* declaration)
{
	const char* name = declaration->_owner ? declaration->_owner->GetModuleId().GetCString() : nullptr;
	return name ? name : "";
}

} // namespace

Int CompareInterfaceIds(const Id& a, const Id& b)
{
	const char* textA = a.GetCString();
	const char* textB = b.GetCString();
	if (!textA || !textB)
	{
		if (textA != textB)
			return textA ? 1 : -1;
		// Neither Id has a text here, so the words decide. The heap flag is masked out so that it
		// cannot make otherwise equal words differ.
		const UInt wordA = a.GetWord() & ~Id::HEAP_FLAG;
		const UInt wordB = b.GetWord() & ~Id::HEAP_FLAG;
		return wordA < wordB ? -1 : wordA > wordB ? 1 : 0;
	}
	return std::strcmp(textA, textB);
}

ErrorMarker EnterImplementedInterfaces(ImplementedInterfaceArray& interfaces, const ObjectInterfaceDeclaration* const* list, Int count,
	Bool counting)
{
	for (Int i = 0; i < count; ++i)
	{
		const ObjectInterfaceDeclaration* declaration = list[i];
		auto* definition = static_cast<VirtualInterfaceDefinition*>(declaration->GetDefinition());
		if (!definition)
			return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, &MISSING_DEFINITION_LOCATION, "Definition for interfaces @ not found.",
				{declaration->_id.GetCString()});
		if (declaration->_blockSize < definition->_blockSize)
			return MakeKernelError(KERNELERROR::ILLEGAL_ARGUMENT, &OUTDATED_LOCATION,
				"Interface @ is outdated in module @, so the module can't define a component which implements the interface.",
				{definition->_id.GetCString(), ModuleNameOf(declaration)});
		const Int position = LowerBound(interfaces, declaration->_id);
		// Present with its bases: the rest of the list still counts.
		if (position < interfaces.GetCount() && CompareInterfaceIds(interfaces[position]->_id, declaration->_id) == 0)
			continue;
		// Entered before its bases, so a base list that leads back to this interface finds it
		// present and the recursion ends.
		if (!interfaces.Insert(position, declaration))
			return kernelErrors._create(KERNELERROR::OUT_OF_MEMORY, &NO_MEMORY_LOCATION, nullptr);
		// Counted only after a successful insert, so an interface reached by two paths counts
		// once. An error further on leaves the entries and counts made so far in place.
		if (counting)
			std::atomic_ref<Int>(definition->_implementingClassCount).fetch_add(1);
		const ObjectInterfaceDeclaration::Bases bases = declaration->GetBases();
		if (ErrorMarker error = EnterImplementedInterfaces(interfaces, bases._bases, bases._count, counting))
			return error;
	}
	return nullptr;
}

} // namespace tarvo
