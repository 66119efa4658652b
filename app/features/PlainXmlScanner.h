// A fast reader of plain XML, the XML that feature finders write: an XML
// declaration, then elements, attributes and text only; ASCII; no character
// or entity references, comments, CDATA sections, DOCTYPE or processing
// instructions; LF line ends. A full XML parser costs most of its time on
// what such files never hold; this one reads them several times faster.
#ifndef PELORIN_PLAINXMLSCANNER_H
#define PELORIN_PLAINXMLSCANNER_H

#include <cstdio>

#include "features/FeatureXmlHandler.h"

// Reports the elements of the file, from its current position, to the
// handler, as expat would. False at the first thing that is not plain XML as
// above, or not well-formed: then what the handler received is to be
// discarded, and the file read again with a full parser, which also says
// what is wrong with it.
bool scanPlainXml(FILE* file, FeatureXmlHandler& handler);

#endif
