/*
 * Holds identifier texts, either pointing at the caller's characters or sharing a
 * reference-counted heap block, and joins three-part names into interned ids. Interning searches
 * one process-wide set first, then builds a node holding the joined text and links it in, giving
 * way if an equal triple got there before it. QualifyId and its C string variant build on that set
 * to put a prefix before a name. InternedId slots are separate: they are chained to their module
 * and get their entry from the system method table.
 */
#include "tarvo/id.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "tarvo/countedblock.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/errorlocation.h"
#include "tarvo/insertonlychain.h"
#include "tarvo/system.h"

namespace tarvo
{

Id& Id::operator=(const Id& src)
{
	if (this != &src)
	{
		// The reference is taken before Reset, since both Ids may share one block and Reset could
		// otherwise free it while it is still needed.
		src.AddTextReference();
		Reset();
		_text = src._text;
		_word = src._word;
	}
	return *this;
}

Id& Id::operator=(Id&& src) noexcept
{
	if (this != &src)
	{
		Reset();
		_text = src._text;
		_word = src._word;
		// The reference moved along with the pointer, so the source must forget it or it would be
		// released twice.
		src._text = nullptr;
		src._word = 0;
	}
	return *this;
}

void Id::AddTextReference() const
{
	if (IsCounted())
		AddReference(_text);
}

void Id::Reset()
{
	if (IsCounted())
		ReleaseReference(_text);
	_text = nullptr;
	_word = 0;
}

// Null and empty text both succeed and leave the Id empty; on failure the old value is gone too.
// Without copy only the pointer is stored, so text must outlive this Id and its copies.
Bool Id::Init(const char* text, Bool copy)
{
	Reset();
	const Int length = text ? Int(strlen(text)) : 0;
	if (length == 0)
		return true;
	// The 12-bit length field cannot hold longer texts.
	if (length > MAX_LENGTH)
		return false;
	if (!copy)
	{
		_text = text;
		_word = ComputeWord(text, length);
		return true;
	}
	char* block = static_cast<char*>(systemMethodTable.Alloc(length + 1, TARVO_SOURCE_LOCATION));
	if (!block)
		return false;
	AddReference(block);
	memcpy(block, text, size_t(length) + 1);
	_text = block;
	_word = HEAP_FLAG | ComputeWord(block, length);
	return true;
}

namespace internal
{
// A replacement must return memory that free() accepts, because FreeNode releases nodes with it.
void* (*idTripleNodeAlloc)(size_t size) = &malloc;
} // namespace internal

namespace
{

constexpr Int TRIPLE_BUCKETS = 4096;

// _id points into _text of the same node, so a node must never be moved or copied. _triple keeps
// the caller's part pointers, which later lookups read again.
struct IdTripleNode
{
	IdTripleNode* _next;
	UInt _key;
	IdTriple _triple;
	Id _id;
	char _text[1]; // sized to the concatenated text
};

UInt HashPart(const char* part)
{
	return part ? HashIdText(part, Int(strlen(part))) : 0;
}

Bool PartsEqual(const char* a, const char* b)
{
	return strcmp(a ? a : "", b ? b : "") == 0;
}

Bool TripleEqual(const IdTriple& x, const IdTriple& y)
{
	return PartsEqual(x._a, y._a) && PartsEqual(x._b, y._b) && PartsEqual(x._c, y._c);
}

// Insert-only, lock-free chained set; never grows, so references stay valid.
// Its memory comes from the C runtime: interning runs during static
// initialisation, before the system method table is filled.
class IdTripleSet
{
public:
	IdTripleSet() : _buckets(static_cast<std::atomic<IdTripleNode*>*>(calloc(TRIPLE_BUCKETS, sizeof(std::atomic<IdTripleNode*>)))) {}

	~IdTripleSet()
	{
		if (!_buckets)
			return;
		for (Int i = 0; i < TRIPLE_BUCKETS; ++i)
		{
			IdTripleNode* node = _buckets[i].load(std::memory_order_acquire);
			while (node)
			{
				IdTripleNode* next = node->_next;
				FreeNode(node);
				node = next;
			}
		}
		free(_buckets);
		_buckets = nullptr;
		_count.store(0);
	}

	IdTripleSet(const IdTripleSet&) = delete;
	IdTripleSet& operator=(const IdTripleSet&) = delete;

	const Id& Intern(const IdTriple& triple);

	Int GetCount() const { return _count.load(std::memory_order_relaxed); }

private:
	static void FreeNode(IdTripleNode* node)
	{
		node->_id.~Id();
		free(node);
	}

	std::atomic<IdTripleNode*>* _buckets;
	std::atomic<Int> _count{0};
};

// Handed out when a triple cannot be interned; lives as long as the process.
constinit const Id g_notInternedId;

// Built on first use, so static initialisers of other source files can intern in any order.
IdTripleSet& GetIdTripleSet()
{
	static IdTripleSet set;
	return set;
}

const Id& IdTripleSet::Intern(const IdTriple& triple)
{
	// Part order counts: part hashes 2, 3, 5 give (2 * 31 + 3) * 31 + 5 = 2020, while 3, 2, 5 give
	// 2950. The mask below works because the bucket count is a power of two.
	const UInt key = (HashPart(triple._a) * 31 + HashPart(triple._b)) * 31 + HashPart(triple._c);
	if (!_buckets)
		return g_notInternedId;
	std::atomic<IdTripleNode*>& bucket = _buckets[key & (TRIPLE_BUCKETS - 1)];
	const auto matches = [key, &triple](const IdTripleNode& node) { return node._key == key && TripleEqual(node._triple, triple); };
	IdTripleNode* head = bucket.load(std::memory_order_acquire);
	if (const IdTripleNode* found = FindInChain(head, nullptr, matches))
		return found->_id;

	const size_t lengthA = triple._a ? strlen(triple._a) : 0;
	const size_t lengthB = triple._b ? strlen(triple._b) : 0;
	const size_t lengthC = triple._c ? strlen(triple._c) : 0;
	const size_t length = lengthA + lengthB + lengthC;
	TARVO_ASSERT_MESSAGE(length < size_t(Id::MAX_LENGTH), "(int)(strlen(triple._a) + strlen(triple._b) + strlen(triple._c)) < Id::MAX_LENGTH");
	// An Id cannot hold a longer text.
	if (length > size_t(Id::MAX_LENGTH))
		return g_notInternedId;

	void* e = internal::idTripleNodeAlloc(offsetof(IdTripleNode, _text) + length + 1);
	if (!e)
	{
		// The error stays with the thread; the not-interned id tells the caller.
		static_cast<void>(CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY));
		TARVO_ASSERT(e);
		return g_notInternedId;
	}
	auto* node = static_cast<IdTripleNode*>(e);
	node->_key = key;
	node->_triple = triple;
	char* text = node->_text;
	// "net", ":" and "open" have lengths 3, 1 and 4: they land at offsets 0, 3 and 4, with the
	// terminator at 8.
	memcpy(text, triple._a ? triple._a : "", lengthA);
	memcpy(text + lengthA, triple._b ? triple._b : "", lengthB);
	memcpy(text + lengthA + lengthB, triple._c ? triple._c : "", lengthC);
	text[length] = 0;
	// The node is raw memory, and Init begins with Reset, which reads the fields; the Id must be
	// constructed first.
	new (&node->_id) Id();
	// Not copied and shorter than an Id's limit (checked above): cannot fail.
	static_cast<void>(node->_id.Init(text, false));

	// Another thread may have linked an equal triple since the search above. Its node then wins,
	// and ours, which nobody else has seen, can be freed at once.
	IdTripleNode* const linked = LinkIntoChain(bucket, head, node, matches);
	if (linked != node)
	{
		FreeNode(node);
		return linked->_id;
	}
	_count.fetch_add(1);
	return node->_id;
}

} // namespace

const Id& InternIdTriple(const char* a, const char* b, const char* c)
{
	return GetIdTripleSet().Intern(IdTriple{a, b, c});
}

Int GetInternedIdCount()
{
	return GetIdTripleSet().GetCount();
}

// With point "net", "open" becomes the interned "net:open", while "net:open" comes back as the
// very reference passed in, so its lifetime stays the caller's. If interning fails the result is
// the empty id.
const Id& QualifyId(const Id& pointId, const Id& eid)
{
	const char* colon = eid.GetCString() ? strchr(eid.GetCString(), ':') : nullptr;
	if (!colon)
		return InternIdTriple(pointId.GetCString(), ":", eid.GetCString());
	const Int pidLen = pointId.GetLength();
	TARVO_ASSERT(eid.GetCString() + pidLen == colon);
	const char* pointText = pointId.GetCString() ? pointId.GetCString() : "";
	TARVO_ASSERT_MESSAGE(strncmp(eid.GetCString(), pointText, size_t(pidLen)) == 0, "strncmp(eid.GetCString(), pointId.GetCString(), size_t(pidLen)) == 0");
	return eid;
}

Id& QualifyIdFromCString(Id& out, const Id& pointId, const char* eid)
{
	const Id entry(eid);
	// Assigned while entry is alive, because QualifyId may return entry itself.
	out = QualifyId(pointId, entry);
	return out;
}

// Allocates nothing and leaves the slot unfilled: the caller's registration becomes the list head,
// so it and the id text must stay valid while the list is used. The list takes no lock and runs
// from newest to oldest.
void RegisterInternedId(InternedIdRegistration* registration, InternedId* slot, const char* id, ModuleEntity* module)
{
	registration->_slot = slot;
	registration->_id = id;
	registration->_next = module->_internedIds;
	module->_internedIds = registration;
}

ErrorMarker InternedId::Init(const Id& id)
{
	_entry = systemMethodTable.FindEntityEntry(&id);
	if (!_entry)
		return CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::OUT_OF_MEMORY);
	return nullptr;
}

} // namespace tarvo
