// Readers and writers of 32-bit characters (4 bytes per element) over a byte
// stream or a String, behind "tarvo.DataFormatBaseReaderInterface#1" and
// "tarvo.DataFormatBaseWriterInterface#1". The stream variants pass the
// characters' bytes in the processor's order as they are, with no decoding.
// Each object is also a data dictionary: a stream reader or writer keeps its
// stream there under dataFormatStreamKey (a strong reference to a
// BaseStreamInterface object) and works on whatever stream is stored there;
// a string writer answers dataFormatResultStringKey with its text so far.
// Every factory gives a new object (one reference) or its error, nothing else.
#pragma once

#include "tarvo/declaration.h"
#include "tarvo/factory.h"
#include "tarvo/id.h"
#include "tarvo/iostreams.h"
#include "tarvo/urlref.h"

namespace tarvo
{

// "tarvo.DataFormatBaseReader.FromStream": a reader of the stream (null: an
// empty reference).
using CharReaderFromStreamFactory = Factory<void*, const InputStreamRef&>;
// "tarvo.DataFormatBaseReader.FromUrl": a reader of the Url's input stream.
using CharReaderFromUrlFactory = Factory<void*, const Url&>;
// "tarvo.DataFormatBaseReader.FromString": a reader of the text's characters.
using CharReaderFromStringFactory = Factory<void*, const String*>;
// "tarvo.DataFormatBaseWriter.ToStream": a writer to the stream.
using CharWriterToStreamFactory = Factory<void*, const OutputStreamRef&>;
// "tarvo.DataFormatBaseWriter.ToUrl": a writer to the Url's output stream.
using CharWriterToUrlFactory = Factory<void*, const Url&>;
// "tarvo.DataFormatBaseWriter.ToString": a writer that collects a String.
using CharWriterToStringFactory = Factory<void*>;

extern ObjectDeclaration& charReaderFromStreamFactory;
extern ObjectDeclaration& charReaderFromUrlFactory;
extern ObjectDeclaration& charReaderFromStringFactory;
extern ObjectDeclaration& charWriterToStreamFactory;
extern ObjectDeclaration& charWriterToUrlFactory;
extern ObjectDeclaration& charWriterToStringFactory;

// "tarvo.dataformatbaseids.stream" and "tarvo.dataformatbasewriter.flags.result_string".
extern InternedId& dataFormatStreamKey;
extern InternedId& dataFormatResultStringKey;

} // namespace tarvo
