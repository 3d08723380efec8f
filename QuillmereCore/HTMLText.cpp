/*
 * Turns HTML into plain text by removing tags, decoding character references and collapsing white
 * space. The entry point hops between the bytes "<", "&" and NUL, copies the stretches between
 * them unchanged, and lets the tag helpers or the reference helpers decide where to resume. A
 * CharacterWalker over the input decides whether such a byte is a character of its own, since a
 * joined mark makes it ordinary text. White space is collapsed in a second pass over the finished
 * text, once the references are decoded. Both passes use eight-byte scans to cross plain stretches
 * and fall back to the walker near other bytes.
 */
#include "QuillmereCore/HTMLText.hpp"

#include "QuillmereCore/Text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>

namespace quillmere {

namespace {

// Elements whose contents are never text.
const std::unordered_set<std::string>& rawText() {
    // The names must be lower case, because the lookup uses what tagName returns, which is already
    // lowercased; an entry such as "Style" would not match. An entry here makes the main loop drop
    // the element's contents as well as its tags. The closer is compared byte by byte against
    // ASCII, so a new name has to be ASCII too.
    static const std::unordered_set<std::string> names{"style", "script"};
    // The set is built on the first call and then lives until the program ends, so handing out a
    // reference is fine. The language guards that first construction against two threads arriving
    // together.
    return names;
}

// These are whole references with "&" and ";", unlike the long table below, which holds bare
// names. They are understood in both name modes and compared case-sensitively: "&AMP;" is not
// found here, only in the long table. The entry for "&nbsp;" gives a plain space, where the long
// table has U+00A0.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> namedReferences{{
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&apos;", "'"},
    {"&#39;", "'"},
    {"&nbsp;", " "},
    {"&mdash;", "\u2014"},
    {"&ndash;", "\u2013"},
    {"&hellip;", "\u2026"},
}};

// Every named character reference of HTML written with its semicolon (the WHATWG list, which holds
// XHTML's), by name without "&" and ";", sorted bytewise.
// clang-format off
constexpr std::pair<std::string_view, std::string_view> htmlNamedReferences[] = {
    {"AElig", "\u00C6"}, {"AMP", "&"}, {"Aacute", "\u00C1"}, {"Abreve", "\u0102"}, {"Acirc", "\u00C2"},
    {"Acy", "\u0410"}, {"Afr", "\U0001D504"}, {"Agrave", "\u00C0"}, {"Alpha", "\u0391"}, {"Amacr", "\u0100"},
    {"And", "\u2A53"}, {"Aogon", "\u0104"}, {"Aopf", "\U0001D538"}, {"ApplyFunction", "\u2061"},
    {"Aring", "\u00C5"}, {"Ascr", "\U0001D49C"}, {"Assign", "\u2254"}, {"Atilde", "\u00C3"},
    {"Auml", "\u00C4"}, {"Backslash", "\u2216"}, {"Barv", "\u2AE7"}, {"Barwed", "\u2306"}, {"Bcy", "\u0411"},
    {"Because", "\u2235"}, {"Bernoullis", "\u212C"}, {"Beta", "\u0392"}, {"Bfr", "\U0001D505"},
    {"Bopf", "\U0001D539"}, {"Breve", "\u02D8"}, {"Bscr", "\u212C"}, {"Bumpeq", "\u224E"}, {"CHcy", "\u0427"},
    {"COPY", "\u00A9"}, {"Cacute", "\u0106"}, {"Cap", "\u22D2"}, {"CapitalDifferentialD", "\u2145"},
    {"Cayleys", "\u212D"}, {"Ccaron", "\u010C"}, {"Ccedil", "\u00C7"}, {"Ccirc", "\u0108"},
    {"Cconint", "\u2230"}, {"Cdot", "\u010A"}, {"Cedilla", "\u00B8"}, {"CenterDot", "\u00B7"},
    {"Cfr", "\u212D"}, {"Chi", "\u03A7"}, {"CircleDot", "\u2299"}, {"CircleMinus", "\u2296"},
    {"CirclePlus", "\u2295"}, {"CircleTimes", "\u2297"}, {"ClockwiseContourIntegral", "\u2232"},
    {"CloseCurlyDoubleQuote", "\u201D"}, {"CloseCurlyQuote", "\u2019"}, {"Colon", "\u2237"},
    {"Colone", "\u2A74"}, {"Congruent", "\u2261"}, {"Conint", "\u222F"}, {"ContourIntegral", "\u222E"},
    {"Copf", "\u2102"}, {"Coproduct", "\u2210"}, {"CounterClockwiseContourIntegral", "\u2233"},
    {"Cross", "\u2A2F"}, {"Cscr", "\U0001D49E"}, {"Cup", "\u22D3"}, {"CupCap", "\u224D"}, {"DD", "\u2145"},
    {"DDotrahd", "\u2911"}, {"DJcy", "\u0402"}, {"DScy", "\u0405"}, {"DZcy", "\u040F"}, {"Dagger", "\u2021"},
    {"Darr", "\u21A1"}, {"Dashv", "\u2AE4"}, {"Dcaron", "\u010E"}, {"Dcy", "\u0414"}, {"Del", "\u2207"},
    {"Delta", "\u0394"}, {"Dfr", "\U0001D507"}, {"DiacriticalAcute", "\u00B4"}, {"DiacriticalDot", "\u02D9"},
    {"DiacriticalDoubleAcute", "\u02DD"}, {"DiacriticalGrave", "`"}, {"DiacriticalTilde", "\u02DC"},
    {"Diamond", "\u22C4"}, {"DifferentialD", "\u2146"}, {"Dopf", "\U0001D53B"}, {"Dot", "\u00A8"},
    {"DotDot", "\u20DC"}, {"DotEqual", "\u2250"}, {"DoubleContourIntegral", "\u222F"},
    {"DoubleDot", "\u00A8"}, {"DoubleDownArrow", "\u21D3"}, {"DoubleLeftArrow", "\u21D0"},
    {"DoubleLeftRightArrow", "\u21D4"}, {"DoubleLeftTee", "\u2AE4"}, {"DoubleLongLeftArrow", "\u27F8"},
    {"DoubleLongLeftRightArrow", "\u27FA"}, {"DoubleLongRightArrow", "\u27F9"},
    {"DoubleRightArrow", "\u21D2"}, {"DoubleRightTee", "\u22A8"}, {"DoubleUpArrow", "\u21D1"},
    {"DoubleUpDownArrow", "\u21D5"}, {"DoubleVerticalBar", "\u2225"}, {"DownArrow", "\u2193"},
    {"DownArrowBar", "\u2913"}, {"DownArrowUpArrow", "\u21F5"}, {"DownBreve", "\u0311"},
    {"DownLeftRightVector", "\u2950"}, {"DownLeftTeeVector", "\u295E"}, {"DownLeftVector", "\u21BD"},
    {"DownLeftVectorBar", "\u2956"}, {"DownRightTeeVector", "\u295F"}, {"DownRightVector", "\u21C1"},
    {"DownRightVectorBar", "\u2957"}, {"DownTee", "\u22A4"}, {"DownTeeArrow", "\u21A7"},
    {"Downarrow", "\u21D3"}, {"Dscr", "\U0001D49F"}, {"Dstrok", "\u0110"}, {"ENG", "\u014A"},
    {"ETH", "\u00D0"}, {"Eacute", "\u00C9"}, {"Ecaron", "\u011A"}, {"Ecirc", "\u00CA"}, {"Ecy", "\u042D"},
    {"Edot", "\u0116"}, {"Efr", "\U0001D508"}, {"Egrave", "\u00C8"}, {"Element", "\u2208"},
    {"Emacr", "\u0112"}, {"EmptySmallSquare", "\u25FB"}, {"EmptyVerySmallSquare", "\u25AB"},
    {"Eogon", "\u0118"}, {"Eopf", "\U0001D53C"}, {"Epsilon", "\u0395"}, {"Equal", "\u2A75"},
    {"EqualTilde", "\u2242"}, {"Equilibrium", "\u21CC"}, {"Escr", "\u2130"}, {"Esim", "\u2A73"},
    {"Eta", "\u0397"}, {"Euml", "\u00CB"}, {"Exists", "\u2203"}, {"ExponentialE", "\u2147"},
    {"Fcy", "\u0424"}, {"Ffr", "\U0001D509"}, {"FilledSmallSquare", "\u25FC"},
    {"FilledVerySmallSquare", "\u25AA"}, {"Fopf", "\U0001D53D"}, {"ForAll", "\u2200"},
    {"Fouriertrf", "\u2131"}, {"Fscr", "\u2131"}, {"GJcy", "\u0403"}, {"GT", ">"}, {"Gamma", "\u0393"},
    {"Gammad", "\u03DC"}, {"Gbreve", "\u011E"}, {"Gcedil", "\u0122"}, {"Gcirc", "\u011C"}, {"Gcy", "\u0413"},
    {"Gdot", "\u0120"}, {"Gfr", "\U0001D50A"}, {"Gg", "\u22D9"}, {"Gopf", "\U0001D53E"},
    {"GreaterEqual", "\u2265"}, {"GreaterEqualLess", "\u22DB"}, {"GreaterFullEqual", "\u2267"},
    {"GreaterGreater", "\u2AA2"}, {"GreaterLess", "\u2277"}, {"GreaterSlantEqual", "\u2A7E"},
    {"GreaterTilde", "\u2273"}, {"Gscr", "\U0001D4A2"}, {"Gt", "\u226B"}, {"HARDcy", "\u042A"},
    {"Hacek", "\u02C7"}, {"Hat", "^"}, {"Hcirc", "\u0124"}, {"Hfr", "\u210C"}, {"HilbertSpace", "\u210B"},
    {"Hopf", "\u210D"}, {"HorizontalLine", "\u2500"}, {"Hscr", "\u210B"}, {"Hstrok", "\u0126"},
    {"HumpDownHump", "\u224E"}, {"HumpEqual", "\u224F"}, {"IEcy", "\u0415"}, {"IJlig", "\u0132"},
    {"IOcy", "\u0401"}, {"Iacute", "\u00CD"}, {"Icirc", "\u00CE"}, {"Icy", "\u0418"}, {"Idot", "\u0130"},
    {"Ifr", "\u2111"}, {"Igrave", "\u00CC"}, {"Im", "\u2111"}, {"Imacr", "\u012A"}, {"ImaginaryI", "\u2148"},
    {"Implies", "\u21D2"}, {"Int", "\u222C"}, {"Integral", "\u222B"}, {"Intersection", "\u22C2"},
    {"InvisibleComma", "\u2063"}, {"InvisibleTimes", "\u2062"}, {"Iogon", "\u012E"}, {"Iopf", "\U0001D540"},
    {"Iota", "\u0399"}, {"Iscr", "\u2110"}, {"Itilde", "\u0128"}, {"Iukcy", "\u0406"}, {"Iuml", "\u00CF"},
    {"Jcirc", "\u0134"}, {"Jcy", "\u0419"}, {"Jfr", "\U0001D50D"}, {"Jopf", "\U0001D541"},
    {"Jscr", "\U0001D4A5"}, {"Jsercy", "\u0408"}, {"Jukcy", "\u0404"}, {"KHcy", "\u0425"}, {"KJcy", "\u040C"},
    {"Kappa", "\u039A"}, {"Kcedil", "\u0136"}, {"Kcy", "\u041A"}, {"Kfr", "\U0001D50E"},
    {"Kopf", "\U0001D542"}, {"Kscr", "\U0001D4A6"}, {"LJcy", "\u0409"}, {"LT", "<"}, {"Lacute", "\u0139"},
    {"Lambda", "\u039B"}, {"Lang", "\u27EA"}, {"Laplacetrf", "\u2112"}, {"Larr", "\u219E"},
    {"Lcaron", "\u013D"}, {"Lcedil", "\u013B"}, {"Lcy", "\u041B"}, {"LeftAngleBracket", "\u27E8"},
    {"LeftArrow", "\u2190"}, {"LeftArrowBar", "\u21E4"}, {"LeftArrowRightArrow", "\u21C6"},
    {"LeftCeiling", "\u2308"}, {"LeftDoubleBracket", "\u27E6"}, {"LeftDownTeeVector", "\u2961"},
    {"LeftDownVector", "\u21C3"}, {"LeftDownVectorBar", "\u2959"}, {"LeftFloor", "\u230A"},
    {"LeftRightArrow", "\u2194"}, {"LeftRightVector", "\u294E"}, {"LeftTee", "\u22A3"},
    {"LeftTeeArrow", "\u21A4"}, {"LeftTeeVector", "\u295A"}, {"LeftTriangle", "\u22B2"},
    {"LeftTriangleBar", "\u29CF"}, {"LeftTriangleEqual", "\u22B4"}, {"LeftUpDownVector", "\u2951"},
    {"LeftUpTeeVector", "\u2960"}, {"LeftUpVector", "\u21BF"}, {"LeftUpVectorBar", "\u2958"},
    {"LeftVector", "\u21BC"}, {"LeftVectorBar", "\u2952"}, {"Leftarrow", "\u21D0"},
    {"Leftrightarrow", "\u21D4"}, {"LessEqualGreater", "\u22DA"}, {"LessFullEqual", "\u2266"},
    {"LessGreater", "\u2276"}, {"LessLess", "\u2AA1"}, {"LessSlantEqual", "\u2A7D"}, {"LessTilde", "\u2272"},
    {"Lfr", "\U0001D50F"}, {"Ll", "\u22D8"}, {"Lleftarrow", "\u21DA"}, {"Lmidot", "\u013F"},
    {"LongLeftArrow", "\u27F5"}, {"LongLeftRightArrow", "\u27F7"}, {"LongRightArrow", "\u27F6"},
    {"Longleftarrow", "\u27F8"}, {"Longleftrightarrow", "\u27FA"}, {"Longrightarrow", "\u27F9"},
    {"Lopf", "\U0001D543"}, {"LowerLeftArrow", "\u2199"}, {"LowerRightArrow", "\u2198"}, {"Lscr", "\u2112"},
    {"Lsh", "\u21B0"}, {"Lstrok", "\u0141"}, {"Lt", "\u226A"}, {"Map", "\u2905"}, {"Mcy", "\u041C"},
    {"MediumSpace", "\u205F"}, {"Mellintrf", "\u2133"}, {"Mfr", "\U0001D510"}, {"MinusPlus", "\u2213"},
    {"Mopf", "\U0001D544"}, {"Mscr", "\u2133"}, {"Mu", "\u039C"}, {"NJcy", "\u040A"}, {"Nacute", "\u0143"},
    {"Ncaron", "\u0147"}, {"Ncedil", "\u0145"}, {"Ncy", "\u041D"}, {"NegativeMediumSpace", "\u200B"},
    {"NegativeThickSpace", "\u200B"}, {"NegativeThinSpace", "\u200B"}, {"NegativeVeryThinSpace", "\u200B"},
    {"NestedGreaterGreater", "\u226B"}, {"NestedLessLess", "\u226A"}, {"NewLine", "\n"},
    {"Nfr", "\U0001D511"}, {"NoBreak", "\u2060"}, {"NonBreakingSpace", "\u00A0"}, {"Nopf", "\u2115"},
    {"Not", "\u2AEC"}, {"NotCongruent", "\u2262"}, {"NotCupCap", "\u226D"},
    {"NotDoubleVerticalBar", "\u2226"}, {"NotElement", "\u2209"}, {"NotEqual", "\u2260"},
    {"NotEqualTilde", "\u2242\u0338"}, {"NotExists", "\u2204"}, {"NotGreater", "\u226F"},
    {"NotGreaterEqual", "\u2271"}, {"NotGreaterFullEqual", "\u2267\u0338"},
    {"NotGreaterGreater", "\u226B\u0338"}, {"NotGreaterLess", "\u2279"},
    {"NotGreaterSlantEqual", "\u2A7E\u0338"}, {"NotGreaterTilde", "\u2275"},
    {"NotHumpDownHump", "\u224E\u0338"}, {"NotHumpEqual", "\u224F\u0338"}, {"NotLeftTriangle", "\u22EA"},
    {"NotLeftTriangleBar", "\u29CF\u0338"}, {"NotLeftTriangleEqual", "\u22EC"}, {"NotLess", "\u226E"},
    {"NotLessEqual", "\u2270"}, {"NotLessGreater", "\u2278"}, {"NotLessLess", "\u226A\u0338"},
    {"NotLessSlantEqual", "\u2A7D\u0338"}, {"NotLessTilde", "\u2274"},
    {"NotNestedGreaterGreater", "\u2AA2\u0338"}, {"NotNestedLessLess", "\u2AA1\u0338"},
    {"NotPrecedes", "\u2280"}, {"NotPrecedesEqual", "\u2AAF\u0338"}, {"NotPrecedesSlantEqual", "\u22E0"},
    {"NotReverseElement", "\u220C"}, {"NotRightTriangle", "\u22EB"}, {"NotRightTriangleBar", "\u29D0\u0338"},
    {"NotRightTriangleEqual", "\u22ED"}, {"NotSquareSubset", "\u228F\u0338"},
    {"NotSquareSubsetEqual", "\u22E2"}, {"NotSquareSuperset", "\u2290\u0338"},
    {"NotSquareSupersetEqual", "\u22E3"}, {"NotSubset", "\u2282\u20D2"}, {"NotSubsetEqual", "\u2288"},
    {"NotSucceeds", "\u2281"}, {"NotSucceedsEqual", "\u2AB0\u0338"}, {"NotSucceedsSlantEqual", "\u22E1"},
    {"NotSucceedsTilde", "\u227F\u0338"}, {"NotSuperset", "\u2283\u20D2"}, {"NotSupersetEqual", "\u2289"},
    {"NotTilde", "\u2241"}, {"NotTildeEqual", "\u2244"}, {"NotTildeFullEqual", "\u2247"},
    {"NotTildeTilde", "\u2249"}, {"NotVerticalBar", "\u2224"}, {"Nscr", "\U0001D4A9"}, {"Ntilde", "\u00D1"},
    {"Nu", "\u039D"}, {"OElig", "\u0152"}, {"Oacute", "\u00D3"}, {"Ocirc", "\u00D4"}, {"Ocy", "\u041E"},
    {"Odblac", "\u0150"}, {"Ofr", "\U0001D512"}, {"Ograve", "\u00D2"}, {"Omacr", "\u014C"},
    {"Omega", "\u03A9"}, {"Omicron", "\u039F"}, {"Oopf", "\U0001D546"}, {"OpenCurlyDoubleQuote", "\u201C"},
    {"OpenCurlyQuote", "\u2018"}, {"Or", "\u2A54"}, {"Oscr", "\U0001D4AA"}, {"Oslash", "\u00D8"},
    {"Otilde", "\u00D5"}, {"Otimes", "\u2A37"}, {"Ouml", "\u00D6"}, {"OverBar", "\u203E"},
    {"OverBrace", "\u23DE"}, {"OverBracket", "\u23B4"}, {"OverParenthesis", "\u23DC"}, {"PartialD", "\u2202"},
    {"Pcy", "\u041F"}, {"Pfr", "\U0001D513"}, {"Phi", "\u03A6"}, {"Pi", "\u03A0"}, {"PlusMinus", "\u00B1"},
    {"Poincareplane", "\u210C"}, {"Popf", "\u2119"}, {"Pr", "\u2ABB"}, {"Precedes", "\u227A"},
    {"PrecedesEqual", "\u2AAF"}, {"PrecedesSlantEqual", "\u227C"}, {"PrecedesTilde", "\u227E"},
    {"Prime", "\u2033"}, {"Product", "\u220F"}, {"Proportion", "\u2237"}, {"Proportional", "\u221D"},
    {"Pscr", "\U0001D4AB"}, {"Psi", "\u03A8"}, {"QUOT", "\""}, {"Qfr", "\U0001D514"}, {"Qopf", "\u211A"},
    {"Qscr", "\U0001D4AC"}, {"RBarr", "\u2910"}, {"REG", "\u00AE"}, {"Racute", "\u0154"}, {"Rang", "\u27EB"},
    {"Rarr", "\u21A0"}, {"Rarrtl", "\u2916"}, {"Rcaron", "\u0158"}, {"Rcedil", "\u0156"}, {"Rcy", "\u0420"},
    {"Re", "\u211C"}, {"ReverseElement", "\u220B"}, {"ReverseEquilibrium", "\u21CB"},
    {"ReverseUpEquilibrium", "\u296F"}, {"Rfr", "\u211C"}, {"Rho", "\u03A1"}, {"RightAngleBracket", "\u27E9"},
    {"RightArrow", "\u2192"}, {"RightArrowBar", "\u21E5"}, {"RightArrowLeftArrow", "\u21C4"},
    {"RightCeiling", "\u2309"}, {"RightDoubleBracket", "\u27E7"}, {"RightDownTeeVector", "\u295D"},
    {"RightDownVector", "\u21C2"}, {"RightDownVectorBar", "\u2955"}, {"RightFloor", "\u230B"},
    {"RightTee", "\u22A2"}, {"RightTeeArrow", "\u21A6"}, {"RightTeeVector", "\u295B"},
    {"RightTriangle", "\u22B3"}, {"RightTriangleBar", "\u29D0"}, {"RightTriangleEqual", "\u22B5"},
    {"RightUpDownVector", "\u294F"}, {"RightUpTeeVector", "\u295C"}, {"RightUpVector", "\u21BE"},
    {"RightUpVectorBar", "\u2954"}, {"RightVector", "\u21C0"}, {"RightVectorBar", "\u2953"},
    {"Rightarrow", "\u21D2"}, {"Ropf", "\u211D"}, {"RoundImplies", "\u2970"}, {"Rrightarrow", "\u21DB"},
    {"Rscr", "\u211B"}, {"Rsh", "\u21B1"}, {"RuleDelayed", "\u29F4"}, {"SHCHcy", "\u0429"},
    {"SHcy", "\u0428"}, {"SOFTcy", "\u042C"}, {"Sacute", "\u015A"}, {"Sc", "\u2ABC"}, {"Scaron", "\u0160"},
    {"Scedil", "\u015E"}, {"Scirc", "\u015C"}, {"Scy", "\u0421"}, {"Sfr", "\U0001D516"},
    {"ShortDownArrow", "\u2193"}, {"ShortLeftArrow", "\u2190"}, {"ShortRightArrow", "\u2192"},
    {"ShortUpArrow", "\u2191"}, {"Sigma", "\u03A3"}, {"SmallCircle", "\u2218"}, {"Sopf", "\U0001D54A"},
    {"Sqrt", "\u221A"}, {"Square", "\u25A1"}, {"SquareIntersection", "\u2293"}, {"SquareSubset", "\u228F"},
    {"SquareSubsetEqual", "\u2291"}, {"SquareSuperset", "\u2290"}, {"SquareSupersetEqual", "\u2292"},
    {"SquareUnion", "\u2294"}, {"Sscr", "\U0001D4AE"}, {"Star", "\u22C6"}, {"Sub", "\u22D0"},
    {"Subset", "\u22D0"}, {"SubsetEqual", "\u2286"}, {"Succeeds", "\u227B"}, {"SucceedsEqual", "\u2AB0"},
    {"SucceedsSlantEqual", "\u227D"}, {"SucceedsTilde", "\u227F"}, {"SuchThat", "\u220B"}, {"Sum", "\u2211"},
    {"Sup", "\u22D1"}, {"Superset", "\u2283"}, {"SupersetEqual", "\u2287"}, {"Supset", "\u22D1"},
    {"THORN", "\u00DE"}, {"TRADE", "\u2122"}, {"TSHcy", "\u040B"}, {"TScy", "\u0426"}, {"Tab", "\t"},
    {"Tau", "\u03A4"}, {"Tcaron", "\u0164"}, {"Tcedil", "\u0162"}, {"Tcy", "\u0422"}, {"Tfr", "\U0001D517"},
    {"Therefore", "\u2234"}, {"Theta", "\u0398"}, {"ThickSpace", "\u205F\u200A"}, {"ThinSpace", "\u2009"},
    {"Tilde", "\u223C"}, {"TildeEqual", "\u2243"}, {"TildeFullEqual", "\u2245"}, {"TildeTilde", "\u2248"},
    {"Topf", "\U0001D54B"}, {"TripleDot", "\u20DB"}, {"Tscr", "\U0001D4AF"}, {"Tstrok", "\u0166"},
    {"Uacute", "\u00DA"}, {"Uarr", "\u219F"}, {"Uarrocir", "\u2949"}, {"Ubrcy", "\u040E"},
    {"Ubreve", "\u016C"}, {"Ucirc", "\u00DB"}, {"Ucy", "\u0423"}, {"Udblac", "\u0170"}, {"Ufr", "\U0001D518"},
    {"Ugrave", "\u00D9"}, {"Umacr", "\u016A"}, {"UnderBar", "_"}, {"UnderBrace", "\u23DF"},
    {"UnderBracket", "\u23B5"}, {"UnderParenthesis", "\u23DD"}, {"Union", "\u22C3"}, {"UnionPlus", "\u228E"},
    {"Uogon", "\u0172"}, {"Uopf", "\U0001D54C"}, {"UpArrow", "\u2191"}, {"UpArrowBar", "\u2912"},
    {"UpArrowDownArrow", "\u21C5"}, {"UpDownArrow", "\u2195"}, {"UpEquilibrium", "\u296E"},
    {"UpTee", "\u22A5"}, {"UpTeeArrow", "\u21A5"}, {"Uparrow", "\u21D1"}, {"Updownarrow", "\u21D5"},
    {"UpperLeftArrow", "\u2196"}, {"UpperRightArrow", "\u2197"}, {"Upsi", "\u03D2"}, {"Upsilon", "\u03A5"},
    {"Uring", "\u016E"}, {"Uscr", "\U0001D4B0"}, {"Utilde", "\u0168"}, {"Uuml", "\u00DC"},
    {"VDash", "\u22AB"}, {"Vbar", "\u2AEB"}, {"Vcy", "\u0412"}, {"Vdash", "\u22A9"}, {"Vdashl", "\u2AE6"},
    {"Vee", "\u22C1"}, {"Verbar", "\u2016"}, {"Vert", "\u2016"}, {"VerticalBar", "\u2223"},
    {"VerticalLine", "|"}, {"VerticalSeparator", "\u2758"}, {"VerticalTilde", "\u2240"},
    {"VeryThinSpace", "\u200A"}, {"Vfr", "\U0001D519"}, {"Vopf", "\U0001D54D"}, {"Vscr", "\U0001D4B1"},
    {"Vvdash", "\u22AA"}, {"Wcirc", "\u0174"}, {"Wedge", "\u22C0"}, {"Wfr", "\U0001D51A"},
    {"Wopf", "\U0001D54E"}, {"Wscr", "\U0001D4B2"}, {"Xfr", "\U0001D51B"}, {"Xi", "\u039E"},
    {"Xopf", "\U0001D54F"}, {"Xscr", "\U0001D4B3"}, {"YAcy", "\u042F"}, {"YIcy", "\u0407"},
    {"YUcy", "\u042E"}, {"Yacute", "\u00DD"}, {"Ycirc", "\u0176"}, {"Ycy", "\u042B"}, {"Yfr", "\U0001D51C"},
    {"Yopf", "\U0001D550"}, {"Yscr", "\U0001D4B4"}, {"Yuml", "\u0178"}, {"ZHcy", "\u0416"},
    {"Zacute", "\u0179"}, {"Zcaron", "\u017D"}, {"Zcy", "\u0417"}, {"Zdot", "\u017B"},
    {"ZeroWidthSpace", "\u200B"}, {"Zeta", "\u0396"}, {"Zfr", "\u2128"}, {"Zopf", "\u2124"},
    {"Zscr", "\U0001D4B5"}, {"aacute", "\u00E1"}, {"abreve", "\u0103"}, {"ac", "\u223E"},
    {"acE", "\u223E\u0333"}, {"acd", "\u223F"}, {"acirc", "\u00E2"}, {"acute", "\u00B4"}, {"acy", "\u0430"},
    {"aelig", "\u00E6"}, {"af", "\u2061"}, {"afr", "\U0001D51E"}, {"agrave", "\u00E0"}, {"alefsym", "\u2135"},
    {"aleph", "\u2135"}, {"alpha", "\u03B1"}, {"amacr", "\u0101"}, {"amalg", "\u2A3F"}, {"amp", "&"},
    {"and", "\u2227"}, {"andand", "\u2A55"}, {"andd", "\u2A5C"}, {"andslope", "\u2A58"}, {"andv", "\u2A5A"},
    {"ang", "\u2220"}, {"ange", "\u29A4"}, {"angle", "\u2220"}, {"angmsd", "\u2221"}, {"angmsdaa", "\u29A8"},
    {"angmsdab", "\u29A9"}, {"angmsdac", "\u29AA"}, {"angmsdad", "\u29AB"}, {"angmsdae", "\u29AC"},
    {"angmsdaf", "\u29AD"}, {"angmsdag", "\u29AE"}, {"angmsdah", "\u29AF"}, {"angrt", "\u221F"},
    {"angrtvb", "\u22BE"}, {"angrtvbd", "\u299D"}, {"angsph", "\u2222"}, {"angst", "\u00C5"},
    {"angzarr", "\u237C"}, {"aogon", "\u0105"}, {"aopf", "\U0001D552"}, {"ap", "\u2248"}, {"apE", "\u2A70"},
    {"apacir", "\u2A6F"}, {"ape", "\u224A"}, {"apid", "\u224B"}, {"apos", "'"}, {"approx", "\u2248"},
    {"approxeq", "\u224A"}, {"aring", "\u00E5"}, {"ascr", "\U0001D4B6"}, {"ast", "*"}, {"asymp", "\u2248"},
    {"asympeq", "\u224D"}, {"atilde", "\u00E3"}, {"auml", "\u00E4"}, {"awconint", "\u2233"},
    {"awint", "\u2A11"}, {"bNot", "\u2AED"}, {"backcong", "\u224C"}, {"backepsilon", "\u03F6"},
    {"backprime", "\u2035"}, {"backsim", "\u223D"}, {"backsimeq", "\u22CD"}, {"barvee", "\u22BD"},
    {"barwed", "\u2305"}, {"barwedge", "\u2305"}, {"bbrk", "\u23B5"}, {"bbrktbrk", "\u23B6"},
    {"bcong", "\u224C"}, {"bcy", "\u0431"}, {"bdquo", "\u201E"}, {"becaus", "\u2235"}, {"because", "\u2235"},
    {"bemptyv", "\u29B0"}, {"bepsi", "\u03F6"}, {"bernou", "\u212C"}, {"beta", "\u03B2"}, {"beth", "\u2136"},
    {"between", "\u226C"}, {"bfr", "\U0001D51F"}, {"bigcap", "\u22C2"}, {"bigcirc", "\u25EF"},
    {"bigcup", "\u22C3"}, {"bigodot", "\u2A00"}, {"bigoplus", "\u2A01"}, {"bigotimes", "\u2A02"},
    {"bigsqcup", "\u2A06"}, {"bigstar", "\u2605"}, {"bigtriangledown", "\u25BD"}, {"bigtriangleup", "\u25B3"},
    {"biguplus", "\u2A04"}, {"bigvee", "\u22C1"}, {"bigwedge", "\u22C0"}, {"bkarow", "\u290D"},
    {"blacklozenge", "\u29EB"}, {"blacksquare", "\u25AA"}, {"blacktriangle", "\u25B4"},
    {"blacktriangledown", "\u25BE"}, {"blacktriangleleft", "\u25C2"}, {"blacktriangleright", "\u25B8"},
    {"blank", "\u2423"}, {"blk12", "\u2592"}, {"blk14", "\u2591"}, {"blk34", "\u2593"}, {"block", "\u2588"},
    {"bne", "=\u20E5"}, {"bnequiv", "\u2261\u20E5"}, {"bnot", "\u2310"}, {"bopf", "\U0001D553"},
    {"bot", "\u22A5"}, {"bottom", "\u22A5"}, {"bowtie", "\u22C8"}, {"boxDL", "\u2557"}, {"boxDR", "\u2554"},
    {"boxDl", "\u2556"}, {"boxDr", "\u2553"}, {"boxH", "\u2550"}, {"boxHD", "\u2566"}, {"boxHU", "\u2569"},
    {"boxHd", "\u2564"}, {"boxHu", "\u2567"}, {"boxUL", "\u255D"}, {"boxUR", "\u255A"}, {"boxUl", "\u255C"},
    {"boxUr", "\u2559"}, {"boxV", "\u2551"}, {"boxVH", "\u256C"}, {"boxVL", "\u2563"}, {"boxVR", "\u2560"},
    {"boxVh", "\u256B"}, {"boxVl", "\u2562"}, {"boxVr", "\u255F"}, {"boxbox", "\u29C9"}, {"boxdL", "\u2555"},
    {"boxdR", "\u2552"}, {"boxdl", "\u2510"}, {"boxdr", "\u250C"}, {"boxh", "\u2500"}, {"boxhD", "\u2565"},
    {"boxhU", "\u2568"}, {"boxhd", "\u252C"}, {"boxhu", "\u2534"}, {"boxminus", "\u229F"},
    {"boxplus", "\u229E"}, {"boxtimes", "\u22A0"}, {"boxuL", "\u255B"}, {"boxuR", "\u2558"},
    {"boxul", "\u2518"}, {"boxur", "\u2514"}, {"boxv", "\u2502"}, {"boxvH", "\u256A"}, {"boxvL", "\u2561"},
    {"boxvR", "\u255E"}, {"boxvh", "\u253C"}, {"boxvl", "\u2524"}, {"boxvr", "\u251C"}, {"bprime", "\u2035"},
    {"breve", "\u02D8"}, {"brvbar", "\u00A6"}, {"bscr", "\U0001D4B7"}, {"bsemi", "\u204F"},
    {"bsim", "\u223D"}, {"bsime", "\u22CD"}, {"bsol", "\\"}, {"bsolb", "\u29C5"}, {"bsolhsub", "\u27C8"},
    {"bull", "\u2022"}, {"bullet", "\u2022"}, {"bump", "\u224E"}, {"bumpE", "\u2AAE"}, {"bumpe", "\u224F"},
    {"bumpeq", "\u224F"}, {"cacute", "\u0107"}, {"cap", "\u2229"}, {"capand", "\u2A44"},
    {"capbrcup", "\u2A49"}, {"capcap", "\u2A4B"}, {"capcup", "\u2A47"}, {"capdot", "\u2A40"},
    {"caps", "\u2229\uFE00"}, {"caret", "\u2041"}, {"caron", "\u02C7"}, {"ccaps", "\u2A4D"},
    {"ccaron", "\u010D"}, {"ccedil", "\u00E7"}, {"ccirc", "\u0109"}, {"ccups", "\u2A4C"},
    {"ccupssm", "\u2A50"}, {"cdot", "\u010B"}, {"cedil", "\u00B8"}, {"cemptyv", "\u29B2"}, {"cent", "\u00A2"},
    {"centerdot", "\u00B7"}, {"cfr", "\U0001D520"}, {"chcy", "\u0447"}, {"check", "\u2713"},
    {"checkmark", "\u2713"}, {"chi", "\u03C7"}, {"cir", "\u25CB"}, {"cirE", "\u29C3"}, {"circ", "\u02C6"},
    {"circeq", "\u2257"}, {"circlearrowleft", "\u21BA"}, {"circlearrowright", "\u21BB"},
    {"circledR", "\u00AE"}, {"circledS", "\u24C8"}, {"circledast", "\u229B"}, {"circledcirc", "\u229A"},
    {"circleddash", "\u229D"}, {"cire", "\u2257"}, {"cirfnint", "\u2A10"}, {"cirmid", "\u2AEF"},
    {"cirscir", "\u29C2"}, {"clubs", "\u2663"}, {"clubsuit", "\u2663"}, {"colon", ":"}, {"colone", "\u2254"},
    {"coloneq", "\u2254"}, {"comma", ","}, {"commat", "@"}, {"comp", "\u2201"}, {"compfn", "\u2218"},
    {"complement", "\u2201"}, {"complexes", "\u2102"}, {"cong", "\u2245"}, {"congdot", "\u2A6D"},
    {"conint", "\u222E"}, {"copf", "\U0001D554"}, {"coprod", "\u2210"}, {"copy", "\u00A9"},
    {"copysr", "\u2117"}, {"crarr", "\u21B5"}, {"cross", "\u2717"}, {"cscr", "\U0001D4B8"},
    {"csub", "\u2ACF"}, {"csube", "\u2AD1"}, {"csup", "\u2AD0"}, {"csupe", "\u2AD2"}, {"ctdot", "\u22EF"},
    {"cudarrl", "\u2938"}, {"cudarrr", "\u2935"}, {"cuepr", "\u22DE"}, {"cuesc", "\u22DF"},
    {"cularr", "\u21B6"}, {"cularrp", "\u293D"}, {"cup", "\u222A"}, {"cupbrcap", "\u2A48"},
    {"cupcap", "\u2A46"}, {"cupcup", "\u2A4A"}, {"cupdot", "\u228D"}, {"cupor", "\u2A45"},
    {"cups", "\u222A\uFE00"}, {"curarr", "\u21B7"}, {"curarrm", "\u293C"}, {"curlyeqprec", "\u22DE"},
    {"curlyeqsucc", "\u22DF"}, {"curlyvee", "\u22CE"}, {"curlywedge", "\u22CF"}, {"curren", "\u00A4"},
    {"curvearrowleft", "\u21B6"}, {"curvearrowright", "\u21B7"}, {"cuvee", "\u22CE"}, {"cuwed", "\u22CF"},
    {"cwconint", "\u2232"}, {"cwint", "\u2231"}, {"cylcty", "\u232D"}, {"dArr", "\u21D3"}, {"dHar", "\u2965"},
    {"dagger", "\u2020"}, {"daleth", "\u2138"}, {"darr", "\u2193"}, {"dash", "\u2010"}, {"dashv", "\u22A3"},
    {"dbkarow", "\u290F"}, {"dblac", "\u02DD"}, {"dcaron", "\u010F"}, {"dcy", "\u0434"}, {"dd", "\u2146"},
    {"ddagger", "\u2021"}, {"ddarr", "\u21CA"}, {"ddotseq", "\u2A77"}, {"deg", "\u00B0"}, {"delta", "\u03B4"},
    {"demptyv", "\u29B1"}, {"dfisht", "\u297F"}, {"dfr", "\U0001D521"}, {"dharl", "\u21C3"},
    {"dharr", "\u21C2"}, {"diam", "\u22C4"}, {"diamond", "\u22C4"}, {"diamondsuit", "\u2666"},
    {"diams", "\u2666"}, {"die", "\u00A8"}, {"digamma", "\u03DD"}, {"disin", "\u22F2"}, {"div", "\u00F7"},
    {"divide", "\u00F7"}, {"divideontimes", "\u22C7"}, {"divonx", "\u22C7"}, {"djcy", "\u0452"},
    {"dlcorn", "\u231E"}, {"dlcrop", "\u230D"}, {"dollar", "$"}, {"dopf", "\U0001D555"}, {"dot", "\u02D9"},
    {"doteq", "\u2250"}, {"doteqdot", "\u2251"}, {"dotminus", "\u2238"}, {"dotplus", "\u2214"},
    {"dotsquare", "\u22A1"}, {"doublebarwedge", "\u2306"}, {"downarrow", "\u2193"},
    {"downdownarrows", "\u21CA"}, {"downharpoonleft", "\u21C3"}, {"downharpoonright", "\u21C2"},
    {"drbkarow", "\u2910"}, {"drcorn", "\u231F"}, {"drcrop", "\u230C"}, {"dscr", "\U0001D4B9"},
    {"dscy", "\u0455"}, {"dsol", "\u29F6"}, {"dstrok", "\u0111"}, {"dtdot", "\u22F1"}, {"dtri", "\u25BF"},
    {"dtrif", "\u25BE"}, {"duarr", "\u21F5"}, {"duhar", "\u296F"}, {"dwangle", "\u29A6"}, {"dzcy", "\u045F"},
    {"dzigrarr", "\u27FF"}, {"eDDot", "\u2A77"}, {"eDot", "\u2251"}, {"eacute", "\u00E9"},
    {"easter", "\u2A6E"}, {"ecaron", "\u011B"}, {"ecir", "\u2256"}, {"ecirc", "\u00EA"}, {"ecolon", "\u2255"},
    {"ecy", "\u044D"}, {"edot", "\u0117"}, {"ee", "\u2147"}, {"efDot", "\u2252"}, {"efr", "\U0001D522"},
    {"eg", "\u2A9A"}, {"egrave", "\u00E8"}, {"egs", "\u2A96"}, {"egsdot", "\u2A98"}, {"el", "\u2A99"},
    {"elinters", "\u23E7"}, {"ell", "\u2113"}, {"els", "\u2A95"}, {"elsdot", "\u2A97"}, {"emacr", "\u0113"},
    {"empty", "\u2205"}, {"emptyset", "\u2205"}, {"emptyv", "\u2205"}, {"emsp", "\u2003"},
    {"emsp13", "\u2004"}, {"emsp14", "\u2005"}, {"eng", "\u014B"}, {"ensp", "\u2002"}, {"eogon", "\u0119"},
    {"eopf", "\U0001D556"}, {"epar", "\u22D5"}, {"eparsl", "\u29E3"}, {"eplus", "\u2A71"}, {"epsi", "\u03B5"},
    {"epsilon", "\u03B5"}, {"epsiv", "\u03F5"}, {"eqcirc", "\u2256"}, {"eqcolon", "\u2255"},
    {"eqsim", "\u2242"}, {"eqslantgtr", "\u2A96"}, {"eqslantless", "\u2A95"}, {"equals", "="},
    {"equest", "\u225F"}, {"equiv", "\u2261"}, {"equivDD", "\u2A78"}, {"eqvparsl", "\u29E5"},
    {"erDot", "\u2253"}, {"erarr", "\u2971"}, {"escr", "\u212F"}, {"esdot", "\u2250"}, {"esim", "\u2242"},
    {"eta", "\u03B7"}, {"eth", "\u00F0"}, {"euml", "\u00EB"}, {"euro", "\u20AC"}, {"excl", "!"},
    {"exist", "\u2203"}, {"expectation", "\u2130"}, {"exponentiale", "\u2147"}, {"fallingdotseq", "\u2252"},
    {"fcy", "\u0444"}, {"female", "\u2640"}, {"ffilig", "\uFB03"}, {"fflig", "\uFB00"}, {"ffllig", "\uFB04"},
    {"ffr", "\U0001D523"}, {"filig", "\uFB01"}, {"fjlig", "fj"}, {"flat", "\u266D"}, {"fllig", "\uFB02"},
    {"fltns", "\u25B1"}, {"fnof", "\u0192"}, {"fopf", "\U0001D557"}, {"forall", "\u2200"}, {"fork", "\u22D4"},
    {"forkv", "\u2AD9"}, {"fpartint", "\u2A0D"}, {"frac12", "\u00BD"}, {"frac13", "\u2153"},
    {"frac14", "\u00BC"}, {"frac15", "\u2155"}, {"frac16", "\u2159"}, {"frac18", "\u215B"},
    {"frac23", "\u2154"}, {"frac25", "\u2156"}, {"frac34", "\u00BE"}, {"frac35", "\u2157"},
    {"frac38", "\u215C"}, {"frac45", "\u2158"}, {"frac56", "\u215A"}, {"frac58", "\u215D"},
    {"frac78", "\u215E"}, {"frasl", "\u2044"}, {"frown", "\u2322"}, {"fscr", "\U0001D4BB"}, {"gE", "\u2267"},
    {"gEl", "\u2A8C"}, {"gacute", "\u01F5"}, {"gamma", "\u03B3"}, {"gammad", "\u03DD"}, {"gap", "\u2A86"},
    {"gbreve", "\u011F"}, {"gcirc", "\u011D"}, {"gcy", "\u0433"}, {"gdot", "\u0121"}, {"ge", "\u2265"},
    {"gel", "\u22DB"}, {"geq", "\u2265"}, {"geqq", "\u2267"}, {"geqslant", "\u2A7E"}, {"ges", "\u2A7E"},
    {"gescc", "\u2AA9"}, {"gesdot", "\u2A80"}, {"gesdoto", "\u2A82"}, {"gesdotol", "\u2A84"},
    {"gesl", "\u22DB\uFE00"}, {"gesles", "\u2A94"}, {"gfr", "\U0001D524"}, {"gg", "\u226B"},
    {"ggg", "\u22D9"}, {"gimel", "\u2137"}, {"gjcy", "\u0453"}, {"gl", "\u2277"}, {"glE", "\u2A92"},
    {"gla", "\u2AA5"}, {"glj", "\u2AA4"}, {"gnE", "\u2269"}, {"gnap", "\u2A8A"}, {"gnapprox", "\u2A8A"},
    {"gne", "\u2A88"}, {"gneq", "\u2A88"}, {"gneqq", "\u2269"}, {"gnsim", "\u22E7"}, {"gopf", "\U0001D558"},
    {"grave", "`"}, {"gscr", "\u210A"}, {"gsim", "\u2273"}, {"gsime", "\u2A8E"}, {"gsiml", "\u2A90"},
    {"gt", ">"}, {"gtcc", "\u2AA7"}, {"gtcir", "\u2A7A"}, {"gtdot", "\u22D7"}, {"gtlPar", "\u2995"},
    {"gtquest", "\u2A7C"}, {"gtrapprox", "\u2A86"}, {"gtrarr", "\u2978"}, {"gtrdot", "\u22D7"},
    {"gtreqless", "\u22DB"}, {"gtreqqless", "\u2A8C"}, {"gtrless", "\u2277"}, {"gtrsim", "\u2273"},
    {"gvertneqq", "\u2269\uFE00"}, {"gvnE", "\u2269\uFE00"}, {"hArr", "\u21D4"}, {"hairsp", "\u200A"},
    {"half", "\u00BD"}, {"hamilt", "\u210B"}, {"hardcy", "\u044A"}, {"harr", "\u2194"}, {"harrcir", "\u2948"},
    {"harrw", "\u21AD"}, {"hbar", "\u210F"}, {"hcirc", "\u0125"}, {"hearts", "\u2665"},
    {"heartsuit", "\u2665"}, {"hellip", "\u2026"}, {"hercon", "\u22B9"}, {"hfr", "\U0001D525"},
    {"hksearow", "\u2925"}, {"hkswarow", "\u2926"}, {"hoarr", "\u21FF"}, {"homtht", "\u223B"},
    {"hookleftarrow", "\u21A9"}, {"hookrightarrow", "\u21AA"}, {"hopf", "\U0001D559"}, {"horbar", "\u2015"},
    {"hscr", "\U0001D4BD"}, {"hslash", "\u210F"}, {"hstrok", "\u0127"}, {"hybull", "\u2043"},
    {"hyphen", "\u2010"}, {"iacute", "\u00ED"}, {"ic", "\u2063"}, {"icirc", "\u00EE"}, {"icy", "\u0438"},
    {"iecy", "\u0435"}, {"iexcl", "\u00A1"}, {"iff", "\u21D4"}, {"ifr", "\U0001D526"}, {"igrave", "\u00EC"},
    {"ii", "\u2148"}, {"iiiint", "\u2A0C"}, {"iiint", "\u222D"}, {"iinfin", "\u29DC"}, {"iiota", "\u2129"},
    {"ijlig", "\u0133"}, {"imacr", "\u012B"}, {"image", "\u2111"}, {"imagline", "\u2110"},
    {"imagpart", "\u2111"}, {"imath", "\u0131"}, {"imof", "\u22B7"}, {"imped", "\u01B5"}, {"in", "\u2208"},
    {"incare", "\u2105"}, {"infin", "\u221E"}, {"infintie", "\u29DD"}, {"inodot", "\u0131"},
    {"int", "\u222B"}, {"intcal", "\u22BA"}, {"integers", "\u2124"}, {"intercal", "\u22BA"},
    {"intlarhk", "\u2A17"}, {"intprod", "\u2A3C"}, {"iocy", "\u0451"}, {"iogon", "\u012F"},
    {"iopf", "\U0001D55A"}, {"iota", "\u03B9"}, {"iprod", "\u2A3C"}, {"iquest", "\u00BF"},
    {"iscr", "\U0001D4BE"}, {"isin", "\u2208"}, {"isinE", "\u22F9"}, {"isindot", "\u22F5"},
    {"isins", "\u22F4"}, {"isinsv", "\u22F3"}, {"isinv", "\u2208"}, {"it", "\u2062"}, {"itilde", "\u0129"},
    {"iukcy", "\u0456"}, {"iuml", "\u00EF"}, {"jcirc", "\u0135"}, {"jcy", "\u0439"}, {"jfr", "\U0001D527"},
    {"jmath", "\u0237"}, {"jopf", "\U0001D55B"}, {"jscr", "\U0001D4BF"}, {"jsercy", "\u0458"},
    {"jukcy", "\u0454"}, {"kappa", "\u03BA"}, {"kappav", "\u03F0"}, {"kcedil", "\u0137"}, {"kcy", "\u043A"},
    {"kfr", "\U0001D528"}, {"kgreen", "\u0138"}, {"khcy", "\u0445"}, {"kjcy", "\u045C"},
    {"kopf", "\U0001D55C"}, {"kscr", "\U0001D4C0"}, {"lAarr", "\u21DA"}, {"lArr", "\u21D0"},
    {"lAtail", "\u291B"}, {"lBarr", "\u290E"}, {"lE", "\u2266"}, {"lEg", "\u2A8B"}, {"lHar", "\u2962"},
    {"lacute", "\u013A"}, {"laemptyv", "\u29B4"}, {"lagran", "\u2112"}, {"lambda", "\u03BB"},
    {"lang", "\u27E8"}, {"langd", "\u2991"}, {"langle", "\u27E8"}, {"lap", "\u2A85"}, {"laquo", "\u00AB"},
    {"larr", "\u2190"}, {"larrb", "\u21E4"}, {"larrbfs", "\u291F"}, {"larrfs", "\u291D"},
    {"larrhk", "\u21A9"}, {"larrlp", "\u21AB"}, {"larrpl", "\u2939"}, {"larrsim", "\u2973"},
    {"larrtl", "\u21A2"}, {"lat", "\u2AAB"}, {"latail", "\u2919"}, {"late", "\u2AAD"},
    {"lates", "\u2AAD\uFE00"}, {"lbarr", "\u290C"}, {"lbbrk", "\u2772"}, {"lbrace", "{"}, {"lbrack", "["},
    {"lbrke", "\u298B"}, {"lbrksld", "\u298F"}, {"lbrkslu", "\u298D"}, {"lcaron", "\u013E"},
    {"lcedil", "\u013C"}, {"lceil", "\u2308"}, {"lcub", "{"}, {"lcy", "\u043B"}, {"ldca", "\u2936"},
    {"ldquo", "\u201C"}, {"ldquor", "\u201E"}, {"ldrdhar", "\u2967"}, {"ldrushar", "\u294B"},
    {"ldsh", "\u21B2"}, {"le", "\u2264"}, {"leftarrow", "\u2190"}, {"leftarrowtail", "\u21A2"},
    {"leftharpoondown", "\u21BD"}, {"leftharpoonup", "\u21BC"}, {"leftleftarrows", "\u21C7"},
    {"leftrightarrow", "\u2194"}, {"leftrightarrows", "\u21C6"}, {"leftrightharpoons", "\u21CB"},
    {"leftrightsquigarrow", "\u21AD"}, {"leftthreetimes", "\u22CB"}, {"leg", "\u22DA"}, {"leq", "\u2264"},
    {"leqq", "\u2266"}, {"leqslant", "\u2A7D"}, {"les", "\u2A7D"}, {"lescc", "\u2AA8"}, {"lesdot", "\u2A7F"},
    {"lesdoto", "\u2A81"}, {"lesdotor", "\u2A83"}, {"lesg", "\u22DA\uFE00"}, {"lesges", "\u2A93"},
    {"lessapprox", "\u2A85"}, {"lessdot", "\u22D6"}, {"lesseqgtr", "\u22DA"}, {"lesseqqgtr", "\u2A8B"},
    {"lessgtr", "\u2276"}, {"lesssim", "\u2272"}, {"lfisht", "\u297C"}, {"lfloor", "\u230A"},
    {"lfr", "\U0001D529"}, {"lg", "\u2276"}, {"lgE", "\u2A91"}, {"lhard", "\u21BD"}, {"lharu", "\u21BC"},
    {"lharul", "\u296A"}, {"lhblk", "\u2584"}, {"ljcy", "\u0459"}, {"ll", "\u226A"}, {"llarr", "\u21C7"},
    {"llcorner", "\u231E"}, {"llhard", "\u296B"}, {"lltri", "\u25FA"}, {"lmidot", "\u0140"},
    {"lmoust", "\u23B0"}, {"lmoustache", "\u23B0"}, {"lnE", "\u2268"}, {"lnap", "\u2A89"},
    {"lnapprox", "\u2A89"}, {"lne", "\u2A87"}, {"lneq", "\u2A87"}, {"lneqq", "\u2268"}, {"lnsim", "\u22E6"},
    {"loang", "\u27EC"}, {"loarr", "\u21FD"}, {"lobrk", "\u27E6"}, {"longleftarrow", "\u27F5"},
    {"longleftrightarrow", "\u27F7"}, {"longmapsto", "\u27FC"}, {"longrightarrow", "\u27F6"},
    {"looparrowleft", "\u21AB"}, {"looparrowright", "\u21AC"}, {"lopar", "\u2985"}, {"lopf", "\U0001D55D"},
    {"loplus", "\u2A2D"}, {"lotimes", "\u2A34"}, {"lowast", "\u2217"}, {"lowbar", "_"}, {"loz", "\u25CA"},
    {"lozenge", "\u25CA"}, {"lozf", "\u29EB"}, {"lpar", "("}, {"lparlt", "\u2993"}, {"lrarr", "\u21C6"},
    {"lrcorner", "\u231F"}, {"lrhar", "\u21CB"}, {"lrhard", "\u296D"}, {"lrm", "\u200E"}, {"lrtri", "\u22BF"},
    {"lsaquo", "\u2039"}, {"lscr", "\U0001D4C1"}, {"lsh", "\u21B0"}, {"lsim", "\u2272"}, {"lsime", "\u2A8D"},
    {"lsimg", "\u2A8F"}, {"lsqb", "["}, {"lsquo", "\u2018"}, {"lsquor", "\u201A"}, {"lstrok", "\u0142"},
    {"lt", "<"}, {"ltcc", "\u2AA6"}, {"ltcir", "\u2A79"}, {"ltdot", "\u22D6"}, {"lthree", "\u22CB"},
    {"ltimes", "\u22C9"}, {"ltlarr", "\u2976"}, {"ltquest", "\u2A7B"}, {"ltrPar", "\u2996"},
    {"ltri", "\u25C3"}, {"ltrie", "\u22B4"}, {"ltrif", "\u25C2"}, {"lurdshar", "\u294A"},
    {"luruhar", "\u2966"}, {"lvertneqq", "\u2268\uFE00"}, {"lvnE", "\u2268\uFE00"}, {"mDDot", "\u223A"},
    {"macr", "\u00AF"}, {"male", "\u2642"}, {"malt", "\u2720"}, {"maltese", "\u2720"}, {"map", "\u21A6"},
    {"mapsto", "\u21A6"}, {"mapstodown", "\u21A7"}, {"mapstoleft", "\u21A4"}, {"mapstoup", "\u21A5"},
    {"marker", "\u25AE"}, {"mcomma", "\u2A29"}, {"mcy", "\u043C"}, {"mdash", "\u2014"},
    {"measuredangle", "\u2221"}, {"mfr", "\U0001D52A"}, {"mho", "\u2127"}, {"micro", "\u00B5"},
    {"mid", "\u2223"}, {"midast", "*"}, {"midcir", "\u2AF0"}, {"middot", "\u00B7"}, {"minus", "\u2212"},
    {"minusb", "\u229F"}, {"minusd", "\u2238"}, {"minusdu", "\u2A2A"}, {"mlcp", "\u2ADB"}, {"mldr", "\u2026"},
    {"mnplus", "\u2213"}, {"models", "\u22A7"}, {"mopf", "\U0001D55E"}, {"mp", "\u2213"},
    {"mscr", "\U0001D4C2"}, {"mstpos", "\u223E"}, {"mu", "\u03BC"}, {"multimap", "\u22B8"},
    {"mumap", "\u22B8"}, {"nGg", "\u22D9\u0338"}, {"nGt", "\u226B\u20D2"}, {"nGtv", "\u226B\u0338"},
    {"nLeftarrow", "\u21CD"}, {"nLeftrightarrow", "\u21CE"}, {"nLl", "\u22D8\u0338"}, {"nLt", "\u226A\u20D2"},
    {"nLtv", "\u226A\u0338"}, {"nRightarrow", "\u21CF"}, {"nVDash", "\u22AF"}, {"nVdash", "\u22AE"},
    {"nabla", "\u2207"}, {"nacute", "\u0144"}, {"nang", "\u2220\u20D2"}, {"nap", "\u2249"},
    {"napE", "\u2A70\u0338"}, {"napid", "\u224B\u0338"}, {"napos", "\u0149"}, {"napprox", "\u2249"},
    {"natur", "\u266E"}, {"natural", "\u266E"}, {"naturals", "\u2115"}, {"nbsp", "\u00A0"},
    {"nbump", "\u224E\u0338"}, {"nbumpe", "\u224F\u0338"}, {"ncap", "\u2A43"}, {"ncaron", "\u0148"},
    {"ncedil", "\u0146"}, {"ncong", "\u2247"}, {"ncongdot", "\u2A6D\u0338"}, {"ncup", "\u2A42"},
    {"ncy", "\u043D"}, {"ndash", "\u2013"}, {"ne", "\u2260"}, {"neArr", "\u21D7"}, {"nearhk", "\u2924"},
    {"nearr", "\u2197"}, {"nearrow", "\u2197"}, {"nedot", "\u2250\u0338"}, {"nequiv", "\u2262"},
    {"nesear", "\u2928"}, {"nesim", "\u2242\u0338"}, {"nexist", "\u2204"}, {"nexists", "\u2204"},
    {"nfr", "\U0001D52B"}, {"ngE", "\u2267\u0338"}, {"nge", "\u2271"}, {"ngeq", "\u2271"},
    {"ngeqq", "\u2267\u0338"}, {"ngeqslant", "\u2A7E\u0338"}, {"nges", "\u2A7E\u0338"}, {"ngsim", "\u2275"},
    {"ngt", "\u226F"}, {"ngtr", "\u226F"}, {"nhArr", "\u21CE"}, {"nharr", "\u21AE"}, {"nhpar", "\u2AF2"},
    {"ni", "\u220B"}, {"nis", "\u22FC"}, {"nisd", "\u22FA"}, {"niv", "\u220B"}, {"njcy", "\u045A"},
    {"nlArr", "\u21CD"}, {"nlE", "\u2266\u0338"}, {"nlarr", "\u219A"}, {"nldr", "\u2025"}, {"nle", "\u2270"},
    {"nleftarrow", "\u219A"}, {"nleftrightarrow", "\u21AE"}, {"nleq", "\u2270"}, {"nleqq", "\u2266\u0338"},
    {"nleqslant", "\u2A7D\u0338"}, {"nles", "\u2A7D\u0338"}, {"nless", "\u226E"}, {"nlsim", "\u2274"},
    {"nlt", "\u226E"}, {"nltri", "\u22EA"}, {"nltrie", "\u22EC"}, {"nmid", "\u2224"}, {"nopf", "\U0001D55F"},
    {"not", "\u00AC"}, {"notin", "\u2209"}, {"notinE", "\u22F9\u0338"}, {"notindot", "\u22F5\u0338"},
    {"notinva", "\u2209"}, {"notinvb", "\u22F7"}, {"notinvc", "\u22F6"}, {"notni", "\u220C"},
    {"notniva", "\u220C"}, {"notnivb", "\u22FE"}, {"notnivc", "\u22FD"}, {"npar", "\u2226"},
    {"nparallel", "\u2226"}, {"nparsl", "\u2AFD\u20E5"}, {"npart", "\u2202\u0338"}, {"npolint", "\u2A14"},
    {"npr", "\u2280"}, {"nprcue", "\u22E0"}, {"npre", "\u2AAF\u0338"}, {"nprec", "\u2280"},
    {"npreceq", "\u2AAF\u0338"}, {"nrArr", "\u21CF"}, {"nrarr", "\u219B"}, {"nrarrc", "\u2933\u0338"},
    {"nrarrw", "\u219D\u0338"}, {"nrightarrow", "\u219B"}, {"nrtri", "\u22EB"}, {"nrtrie", "\u22ED"},
    {"nsc", "\u2281"}, {"nsccue", "\u22E1"}, {"nsce", "\u2AB0\u0338"}, {"nscr", "\U0001D4C3"},
    {"nshortmid", "\u2224"}, {"nshortparallel", "\u2226"}, {"nsim", "\u2241"}, {"nsime", "\u2244"},
    {"nsimeq", "\u2244"}, {"nsmid", "\u2224"}, {"nspar", "\u2226"}, {"nsqsube", "\u22E2"},
    {"nsqsupe", "\u22E3"}, {"nsub", "\u2284"}, {"nsubE", "\u2AC5\u0338"}, {"nsube", "\u2288"},
    {"nsubset", "\u2282\u20D2"}, {"nsubseteq", "\u2288"}, {"nsubseteqq", "\u2AC5\u0338"}, {"nsucc", "\u2281"},
    {"nsucceq", "\u2AB0\u0338"}, {"nsup", "\u2285"}, {"nsupE", "\u2AC6\u0338"}, {"nsupe", "\u2289"},
    {"nsupset", "\u2283\u20D2"}, {"nsupseteq", "\u2289"}, {"nsupseteqq", "\u2AC6\u0338"}, {"ntgl", "\u2279"},
    {"ntilde", "\u00F1"}, {"ntlg", "\u2278"}, {"ntriangleleft", "\u22EA"}, {"ntrianglelefteq", "\u22EC"},
    {"ntriangleright", "\u22EB"}, {"ntrianglerighteq", "\u22ED"}, {"nu", "\u03BD"}, {"num", "#"},
    {"numero", "\u2116"}, {"numsp", "\u2007"}, {"nvDash", "\u22AD"}, {"nvHarr", "\u2904"},
    {"nvap", "\u224D\u20D2"}, {"nvdash", "\u22AC"}, {"nvge", "\u2265\u20D2"}, {"nvgt", ">\u20D2"},
    {"nvinfin", "\u29DE"}, {"nvlArr", "\u2902"}, {"nvle", "\u2264\u20D2"}, {"nvlt", "<\u20D2"},
    {"nvltrie", "\u22B4\u20D2"}, {"nvrArr", "\u2903"}, {"nvrtrie", "\u22B5\u20D2"}, {"nvsim", "\u223C\u20D2"},
    {"nwArr", "\u21D6"}, {"nwarhk", "\u2923"}, {"nwarr", "\u2196"}, {"nwarrow", "\u2196"},
    {"nwnear", "\u2927"}, {"oS", "\u24C8"}, {"oacute", "\u00F3"}, {"oast", "\u229B"}, {"ocir", "\u229A"},
    {"ocirc", "\u00F4"}, {"ocy", "\u043E"}, {"odash", "\u229D"}, {"odblac", "\u0151"}, {"odiv", "\u2A38"},
    {"odot", "\u2299"}, {"odsold", "\u29BC"}, {"oelig", "\u0153"}, {"ofcir", "\u29BF"}, {"ofr", "\U0001D52C"},
    {"ogon", "\u02DB"}, {"ograve", "\u00F2"}, {"ogt", "\u29C1"}, {"ohbar", "\u29B5"}, {"ohm", "\u03A9"},
    {"oint", "\u222E"}, {"olarr", "\u21BA"}, {"olcir", "\u29BE"}, {"olcross", "\u29BB"}, {"oline", "\u203E"},
    {"olt", "\u29C0"}, {"omacr", "\u014D"}, {"omega", "\u03C9"}, {"omicron", "\u03BF"}, {"omid", "\u29B6"},
    {"ominus", "\u2296"}, {"oopf", "\U0001D560"}, {"opar", "\u29B7"}, {"operp", "\u29B9"},
    {"oplus", "\u2295"}, {"or", "\u2228"}, {"orarr", "\u21BB"}, {"ord", "\u2A5D"}, {"order", "\u2134"},
    {"orderof", "\u2134"}, {"ordf", "\u00AA"}, {"ordm", "\u00BA"}, {"origof", "\u22B6"}, {"oror", "\u2A56"},
    {"orslope", "\u2A57"}, {"orv", "\u2A5B"}, {"oscr", "\u2134"}, {"oslash", "\u00F8"}, {"osol", "\u2298"},
    {"otilde", "\u00F5"}, {"otimes", "\u2297"}, {"otimesas", "\u2A36"}, {"ouml", "\u00F6"},
    {"ovbar", "\u233D"}, {"par", "\u2225"}, {"para", "\u00B6"}, {"parallel", "\u2225"}, {"parsim", "\u2AF3"},
    {"parsl", "\u2AFD"}, {"part", "\u2202"}, {"pcy", "\u043F"}, {"percnt", "%"}, {"period", "."},
    {"permil", "\u2030"}, {"perp", "\u22A5"}, {"pertenk", "\u2031"}, {"pfr", "\U0001D52D"}, {"phi", "\u03C6"},
    {"phiv", "\u03D5"}, {"phmmat", "\u2133"}, {"phone", "\u260E"}, {"pi", "\u03C0"}, {"pitchfork", "\u22D4"},
    {"piv", "\u03D6"}, {"planck", "\u210F"}, {"planckh", "\u210E"}, {"plankv", "\u210F"}, {"plus", "+"},
    {"plusacir", "\u2A23"}, {"plusb", "\u229E"}, {"pluscir", "\u2A22"}, {"plusdo", "\u2214"},
    {"plusdu", "\u2A25"}, {"pluse", "\u2A72"}, {"plusmn", "\u00B1"}, {"plussim", "\u2A26"},
    {"plustwo", "\u2A27"}, {"pm", "\u00B1"}, {"pointint", "\u2A15"}, {"popf", "\U0001D561"},
    {"pound", "\u00A3"}, {"pr", "\u227A"}, {"prE", "\u2AB3"}, {"prap", "\u2AB7"}, {"prcue", "\u227C"},
    {"pre", "\u2AAF"}, {"prec", "\u227A"}, {"precapprox", "\u2AB7"}, {"preccurlyeq", "\u227C"},
    {"preceq", "\u2AAF"}, {"precnapprox", "\u2AB9"}, {"precneqq", "\u2AB5"}, {"precnsim", "\u22E8"},
    {"precsim", "\u227E"}, {"prime", "\u2032"}, {"primes", "\u2119"}, {"prnE", "\u2AB5"}, {"prnap", "\u2AB9"},
    {"prnsim", "\u22E8"}, {"prod", "\u220F"}, {"profalar", "\u232E"}, {"profline", "\u2312"},
    {"profsurf", "\u2313"}, {"prop", "\u221D"}, {"propto", "\u221D"}, {"prsim", "\u227E"},
    {"prurel", "\u22B0"}, {"pscr", "\U0001D4C5"}, {"psi", "\u03C8"}, {"puncsp", "\u2008"},
    {"qfr", "\U0001D52E"}, {"qint", "\u2A0C"}, {"qopf", "\U0001D562"}, {"qprime", "\u2057"},
    {"qscr", "\U0001D4C6"}, {"quaternions", "\u210D"}, {"quatint", "\u2A16"}, {"quest", "?"},
    {"questeq", "\u225F"}, {"quot", "\""}, {"rAarr", "\u21DB"}, {"rArr", "\u21D2"}, {"rAtail", "\u291C"},
    {"rBarr", "\u290F"}, {"rHar", "\u2964"}, {"race", "\u223D\u0331"}, {"racute", "\u0155"},
    {"radic", "\u221A"}, {"raemptyv", "\u29B3"}, {"rang", "\u27E9"}, {"rangd", "\u2992"}, {"range", "\u29A5"},
    {"rangle", "\u27E9"}, {"raquo", "\u00BB"}, {"rarr", "\u2192"}, {"rarrap", "\u2975"}, {"rarrb", "\u21E5"},
    {"rarrbfs", "\u2920"}, {"rarrc", "\u2933"}, {"rarrfs", "\u291E"}, {"rarrhk", "\u21AA"},
    {"rarrlp", "\u21AC"}, {"rarrpl", "\u2945"}, {"rarrsim", "\u2974"}, {"rarrtl", "\u21A3"},
    {"rarrw", "\u219D"}, {"ratail", "\u291A"}, {"ratio", "\u2236"}, {"rationals", "\u211A"},
    {"rbarr", "\u290D"}, {"rbbrk", "\u2773"}, {"rbrace", "}"}, {"rbrack", "]"}, {"rbrke", "\u298C"},
    {"rbrksld", "\u298E"}, {"rbrkslu", "\u2990"}, {"rcaron", "\u0159"}, {"rcedil", "\u0157"},
    {"rceil", "\u2309"}, {"rcub", "}"}, {"rcy", "\u0440"}, {"rdca", "\u2937"}, {"rdldhar", "\u2969"},
    {"rdquo", "\u201D"}, {"rdquor", "\u201D"}, {"rdsh", "\u21B3"}, {"real", "\u211C"}, {"realine", "\u211B"},
    {"realpart", "\u211C"}, {"reals", "\u211D"}, {"rect", "\u25AD"}, {"reg", "\u00AE"}, {"rfisht", "\u297D"},
    {"rfloor", "\u230B"}, {"rfr", "\U0001D52F"}, {"rhard", "\u21C1"}, {"rharu", "\u21C0"},
    {"rharul", "\u296C"}, {"rho", "\u03C1"}, {"rhov", "\u03F1"}, {"rightarrow", "\u2192"},
    {"rightarrowtail", "\u21A3"}, {"rightharpoondown", "\u21C1"}, {"rightharpoonup", "\u21C0"},
    {"rightleftarrows", "\u21C4"}, {"rightleftharpoons", "\u21CC"}, {"rightrightarrows", "\u21C9"},
    {"rightsquigarrow", "\u219D"}, {"rightthreetimes", "\u22CC"}, {"ring", "\u02DA"},
    {"risingdotseq", "\u2253"}, {"rlarr", "\u21C4"}, {"rlhar", "\u21CC"}, {"rlm", "\u200F"},
    {"rmoust", "\u23B1"}, {"rmoustache", "\u23B1"}, {"rnmid", "\u2AEE"}, {"roang", "\u27ED"},
    {"roarr", "\u21FE"}, {"robrk", "\u27E7"}, {"ropar", "\u2986"}, {"ropf", "\U0001D563"},
    {"roplus", "\u2A2E"}, {"rotimes", "\u2A35"}, {"rpar", ")"}, {"rpargt", "\u2994"}, {"rppolint", "\u2A12"},
    {"rrarr", "\u21C9"}, {"rsaquo", "\u203A"}, {"rscr", "\U0001D4C7"}, {"rsh", "\u21B1"}, {"rsqb", "]"},
    {"rsquo", "\u2019"}, {"rsquor", "\u2019"}, {"rthree", "\u22CC"}, {"rtimes", "\u22CA"}, {"rtri", "\u25B9"},
    {"rtrie", "\u22B5"}, {"rtrif", "\u25B8"}, {"rtriltri", "\u29CE"}, {"ruluhar", "\u2968"}, {"rx", "\u211E"},
    {"sacute", "\u015B"}, {"sbquo", "\u201A"}, {"sc", "\u227B"}, {"scE", "\u2AB4"}, {"scap", "\u2AB8"},
    {"scaron", "\u0161"}, {"sccue", "\u227D"}, {"sce", "\u2AB0"}, {"scedil", "\u015F"}, {"scirc", "\u015D"},
    {"scnE", "\u2AB6"}, {"scnap", "\u2ABA"}, {"scnsim", "\u22E9"}, {"scpolint", "\u2A13"},
    {"scsim", "\u227F"}, {"scy", "\u0441"}, {"sdot", "\u22C5"}, {"sdotb", "\u22A1"}, {"sdote", "\u2A66"},
    {"seArr", "\u21D8"}, {"searhk", "\u2925"}, {"searr", "\u2198"}, {"searrow", "\u2198"}, {"sect", "\u00A7"},
    {"semi", ";"}, {"seswar", "\u2929"}, {"setminus", "\u2216"}, {"setmn", "\u2216"}, {"sext", "\u2736"},
    {"sfr", "\U0001D530"}, {"sfrown", "\u2322"}, {"sharp", "\u266F"}, {"shchcy", "\u0449"},
    {"shcy", "\u0448"}, {"shortmid", "\u2223"}, {"shortparallel", "\u2225"}, {"shy", "\u00AD"},
    {"sigma", "\u03C3"}, {"sigmaf", "\u03C2"}, {"sigmav", "\u03C2"}, {"sim", "\u223C"}, {"simdot", "\u2A6A"},
    {"sime", "\u2243"}, {"simeq", "\u2243"}, {"simg", "\u2A9E"}, {"simgE", "\u2AA0"}, {"siml", "\u2A9D"},
    {"simlE", "\u2A9F"}, {"simne", "\u2246"}, {"simplus", "\u2A24"}, {"simrarr", "\u2972"},
    {"slarr", "\u2190"}, {"smallsetminus", "\u2216"}, {"smashp", "\u2A33"}, {"smeparsl", "\u29E4"},
    {"smid", "\u2223"}, {"smile", "\u2323"}, {"smt", "\u2AAA"}, {"smte", "\u2AAC"}, {"smtes", "\u2AAC\uFE00"},
    {"softcy", "\u044C"}, {"sol", "/"}, {"solb", "\u29C4"}, {"solbar", "\u233F"}, {"sopf", "\U0001D564"},
    {"spades", "\u2660"}, {"spadesuit", "\u2660"}, {"spar", "\u2225"}, {"sqcap", "\u2293"},
    {"sqcaps", "\u2293\uFE00"}, {"sqcup", "\u2294"}, {"sqcups", "\u2294\uFE00"}, {"sqsub", "\u228F"},
    {"sqsube", "\u2291"}, {"sqsubset", "\u228F"}, {"sqsubseteq", "\u2291"}, {"sqsup", "\u2290"},
    {"sqsupe", "\u2292"}, {"sqsupset", "\u2290"}, {"sqsupseteq", "\u2292"}, {"squ", "\u25A1"},
    {"square", "\u25A1"}, {"squarf", "\u25AA"}, {"squf", "\u25AA"}, {"srarr", "\u2192"},
    {"sscr", "\U0001D4C8"}, {"ssetmn", "\u2216"}, {"ssmile", "\u2323"}, {"sstarf", "\u22C6"},
    {"star", "\u2606"}, {"starf", "\u2605"}, {"straightepsilon", "\u03F5"}, {"straightphi", "\u03D5"},
    {"strns", "\u00AF"}, {"sub", "\u2282"}, {"subE", "\u2AC5"}, {"subdot", "\u2ABD"}, {"sube", "\u2286"},
    {"subedot", "\u2AC3"}, {"submult", "\u2AC1"}, {"subnE", "\u2ACB"}, {"subne", "\u228A"},
    {"subplus", "\u2ABF"}, {"subrarr", "\u2979"}, {"subset", "\u2282"}, {"subseteq", "\u2286"},
    {"subseteqq", "\u2AC5"}, {"subsetneq", "\u228A"}, {"subsetneqq", "\u2ACB"}, {"subsim", "\u2AC7"},
    {"subsub", "\u2AD5"}, {"subsup", "\u2AD3"}, {"succ", "\u227B"}, {"succapprox", "\u2AB8"},
    {"succcurlyeq", "\u227D"}, {"succeq", "\u2AB0"}, {"succnapprox", "\u2ABA"}, {"succneqq", "\u2AB6"},
    {"succnsim", "\u22E9"}, {"succsim", "\u227F"}, {"sum", "\u2211"}, {"sung", "\u266A"}, {"sup", "\u2283"},
    {"sup1", "\u00B9"}, {"sup2", "\u00B2"}, {"sup3", "\u00B3"}, {"supE", "\u2AC6"}, {"supdot", "\u2ABE"},
    {"supdsub", "\u2AD8"}, {"supe", "\u2287"}, {"supedot", "\u2AC4"}, {"suphsol", "\u27C9"},
    {"suphsub", "\u2AD7"}, {"suplarr", "\u297B"}, {"supmult", "\u2AC2"}, {"supnE", "\u2ACC"},
    {"supne", "\u228B"}, {"supplus", "\u2AC0"}, {"supset", "\u2283"}, {"supseteq", "\u2287"},
    {"supseteqq", "\u2AC6"}, {"supsetneq", "\u228B"}, {"supsetneqq", "\u2ACC"}, {"supsim", "\u2AC8"},
    {"supsub", "\u2AD4"}, {"supsup", "\u2AD6"}, {"swArr", "\u21D9"}, {"swarhk", "\u2926"},
    {"swarr", "\u2199"}, {"swarrow", "\u2199"}, {"swnwar", "\u292A"}, {"szlig", "\u00DF"},
    {"target", "\u2316"}, {"tau", "\u03C4"}, {"tbrk", "\u23B4"}, {"tcaron", "\u0165"}, {"tcedil", "\u0163"},
    {"tcy", "\u0442"}, {"tdot", "\u20DB"}, {"telrec", "\u2315"}, {"tfr", "\U0001D531"}, {"there4", "\u2234"},
    {"therefore", "\u2234"}, {"theta", "\u03B8"}, {"thetasym", "\u03D1"}, {"thetav", "\u03D1"},
    {"thickapprox", "\u2248"}, {"thicksim", "\u223C"}, {"thinsp", "\u2009"}, {"thkap", "\u2248"},
    {"thksim", "\u223C"}, {"thorn", "\u00FE"}, {"tilde", "\u02DC"}, {"times", "\u00D7"}, {"timesb", "\u22A0"},
    {"timesbar", "\u2A31"}, {"timesd", "\u2A30"}, {"tint", "\u222D"}, {"toea", "\u2928"}, {"top", "\u22A4"},
    {"topbot", "\u2336"}, {"topcir", "\u2AF1"}, {"topf", "\U0001D565"}, {"topfork", "\u2ADA"},
    {"tosa", "\u2929"}, {"tprime", "\u2034"}, {"trade", "\u2122"}, {"triangle", "\u25B5"},
    {"triangledown", "\u25BF"}, {"triangleleft", "\u25C3"}, {"trianglelefteq", "\u22B4"},
    {"triangleq", "\u225C"}, {"triangleright", "\u25B9"}, {"trianglerighteq", "\u22B5"}, {"tridot", "\u25EC"},
    {"trie", "\u225C"}, {"triminus", "\u2A3A"}, {"triplus", "\u2A39"}, {"trisb", "\u29CD"},
    {"tritime", "\u2A3B"}, {"trpezium", "\u23E2"}, {"tscr", "\U0001D4C9"}, {"tscy", "\u0446"},
    {"tshcy", "\u045B"}, {"tstrok", "\u0167"}, {"twixt", "\u226C"}, {"twoheadleftarrow", "\u219E"},
    {"twoheadrightarrow", "\u21A0"}, {"uArr", "\u21D1"}, {"uHar", "\u2963"}, {"uacute", "\u00FA"},
    {"uarr", "\u2191"}, {"ubrcy", "\u045E"}, {"ubreve", "\u016D"}, {"ucirc", "\u00FB"}, {"ucy", "\u0443"},
    {"udarr", "\u21C5"}, {"udblac", "\u0171"}, {"udhar", "\u296E"}, {"ufisht", "\u297E"},
    {"ufr", "\U0001D532"}, {"ugrave", "\u00F9"}, {"uharl", "\u21BF"}, {"uharr", "\u21BE"},
    {"uhblk", "\u2580"}, {"ulcorn", "\u231C"}, {"ulcorner", "\u231C"}, {"ulcrop", "\u230F"},
    {"ultri", "\u25F8"}, {"umacr", "\u016B"}, {"uml", "\u00A8"}, {"uogon", "\u0173"}, {"uopf", "\U0001D566"},
    {"uparrow", "\u2191"}, {"updownarrow", "\u2195"}, {"upharpoonleft", "\u21BF"},
    {"upharpoonright", "\u21BE"}, {"uplus", "\u228E"}, {"upsi", "\u03C5"}, {"upsih", "\u03D2"},
    {"upsilon", "\u03C5"}, {"upuparrows", "\u21C8"}, {"urcorn", "\u231D"}, {"urcorner", "\u231D"},
    {"urcrop", "\u230E"}, {"uring", "\u016F"}, {"urtri", "\u25F9"}, {"uscr", "\U0001D4CA"},
    {"utdot", "\u22F0"}, {"utilde", "\u0169"}, {"utri", "\u25B5"}, {"utrif", "\u25B4"}, {"uuarr", "\u21C8"},
    {"uuml", "\u00FC"}, {"uwangle", "\u29A7"}, {"vArr", "\u21D5"}, {"vBar", "\u2AE8"}, {"vBarv", "\u2AE9"},
    {"vDash", "\u22A8"}, {"vangrt", "\u299C"}, {"varepsilon", "\u03F5"}, {"varkappa", "\u03F0"},
    {"varnothing", "\u2205"}, {"varphi", "\u03D5"}, {"varpi", "\u03D6"}, {"varpropto", "\u221D"},
    {"varr", "\u2195"}, {"varrho", "\u03F1"}, {"varsigma", "\u03C2"}, {"varsubsetneq", "\u228A\uFE00"},
    {"varsubsetneqq", "\u2ACB\uFE00"}, {"varsupsetneq", "\u228B\uFE00"}, {"varsupsetneqq", "\u2ACC\uFE00"},
    {"vartheta", "\u03D1"}, {"vartriangleleft", "\u22B2"}, {"vartriangleright", "\u22B3"}, {"vcy", "\u0432"},
    {"vdash", "\u22A2"}, {"vee", "\u2228"}, {"veebar", "\u22BB"}, {"veeeq", "\u225A"}, {"vellip", "\u22EE"},
    {"verbar", "|"}, {"vert", "|"}, {"vfr", "\U0001D533"}, {"vltri", "\u22B2"}, {"vnsub", "\u2282\u20D2"},
    {"vnsup", "\u2283\u20D2"}, {"vopf", "\U0001D567"}, {"vprop", "\u221D"}, {"vrtri", "\u22B3"},
    {"vscr", "\U0001D4CB"}, {"vsubnE", "\u2ACB\uFE00"}, {"vsubne", "\u228A\uFE00"},
    {"vsupnE", "\u2ACC\uFE00"}, {"vsupne", "\u228B\uFE00"}, {"vzigzag", "\u299A"}, {"wcirc", "\u0175"},
    {"wedbar", "\u2A5F"}, {"wedge", "\u2227"}, {"wedgeq", "\u2259"}, {"weierp", "\u2118"},
    {"wfr", "\U0001D534"}, {"wopf", "\U0001D568"}, {"wp", "\u2118"}, {"wr", "\u2240"}, {"wreath", "\u2240"},
    {"wscr", "\U0001D4CC"}, {"xcap", "\u22C2"}, {"xcirc", "\u25EF"}, {"xcup", "\u22C3"}, {"xdtri", "\u25BD"},
    {"xfr", "\U0001D535"}, {"xhArr", "\u27FA"}, {"xharr", "\u27F7"}, {"xi", "\u03BE"}, {"xlArr", "\u27F8"},
    {"xlarr", "\u27F5"}, {"xmap", "\u27FC"}, {"xnis", "\u22FB"}, {"xodot", "\u2A00"}, {"xopf", "\U0001D569"},
    {"xoplus", "\u2A01"}, {"xotime", "\u2A02"}, {"xrArr", "\u27F9"}, {"xrarr", "\u27F6"},
    {"xscr", "\U0001D4CD"}, {"xsqcup", "\u2A06"}, {"xuplus", "\u2A04"}, {"xutri", "\u25B3"},
    {"xvee", "\u22C1"}, {"xwedge", "\u22C0"}, {"yacute", "\u00FD"}, {"yacy", "\u044F"}, {"ycirc", "\u0177"},
    {"ycy", "\u044B"}, {"yen", "\u00A5"}, {"yfr", "\U0001D536"}, {"yicy", "\u0457"}, {"yopf", "\U0001D56A"},
    {"yscr", "\U0001D4CE"}, {"yucy", "\u044E"}, {"yuml", "\u00FF"}, {"zacute", "\u017A"},
    {"zcaron", "\u017E"}, {"zcy", "\u0437"}, {"zdot", "\u017C"}, {"zeetrf", "\u2128"}, {"zeta", "\u03B6"},
    {"zfr", "\U0001D537"}, {"zhcy", "\u0436"}, {"zigrarr", "\u21DD"}, {"zopf", "\U0001D56B"},
    {"zscr", "\U0001D4CF"}, {"zwj", "\u200D"}, {"zwnj", "\u200C"},
};
// clang-format on
static_assert(std::size(htmlNamedReferences) == 2125);
// The lookup in decode is a binary search, which gives wrong answers on an unsorted table, so a
// misplaced entry stops the build here. The order is by byte value: capitals come before small
// letters, so "Zscr" stands before "aacute", and "AMP" and "amp" are separate entries far apart.
// Equal neighbours would pass this check, and the search would then find the first of them.
static_assert(std::ranges::is_sorted(htmlNamedReferences, {},
                                     &std::pair<std::string_view, std::string_view>::first));

// The longest body between "&" and ";" worth reading: the longest name above, or a numeric reference.
constexpr std::size_t longestReference(HTMLText::Names names) {
    // The limit counts characters between "&" and ";", with "#" included. The longest name in the
    // table, "CounterClockwiseContourIntegral", has 31, so 32 covers it. Eight is just enough for
    // the highest code point written either way, "#x10FFFF" or "#1114111". Extra leading zeros
    // count as well: "#x0010FFFF" has ten characters, so it is read under the html names and left
    // alone otherwise. A longer name added to the table needs a higher limit here.
    return names == HTMLText::Names::html ? 32 : 8;
}

// Only the first scalar of the character is looked at, so a letter followed by joined marks still
// counts as a letter. The test goes beyond ASCII, which means accented and non-Latin letters can
// be part of a tag name or a reference body; such names then simply fail the later lookups.
bool isLetterOrNumeric(std::string_view character) {
    // The callers pass what characterAt returned for a position before the end of the text, so
    // there is a first scalar to read.
    char32_t c = text::firstScalar(character);
    return text::isAlphabetic(c) || text::isNumeric(c);
}

// Positions are byte offsets on character boundaries of the text the walker walks.
std::string_view characterAt(text::CharacterWalker& walker, std::size_t i) {
    // The walker's next gives the end of the character that starts at i, and the difference is its
    // length in bytes. The result is a view into the walker's text, not a copy, so it lives no
    // longer than that text. Callers check that i is below the text's size first.
    return walker.text().substr(i, walker.next(i) - i);
}

// True when the single byte at i is a character of its own (no mark joins it, nothing joins it before).
bool isOwnCharacter(text::CharacterWalker& walker, std::size_t i) {
    // Both edges have to be boundaries. In "<" followed by U+0338, a combining stroke, the
    // position after the "<" lies inside a character, so the pair is some other character and must
    // not open a tag. Code that has passed this test may also start reading at i + 1, since that
    // is then known to be a boundary.
    return walker.isBoundary(i) && walker.isBoundary(i + 1);
}

// The index just after the first character c (one byte) at from or later, or the end.
std::size_t after(text::CharacterWalker& walker, char c, std::size_t from) {
    // The search is for a raw byte, which is quick, and the walker is asked only about the hits.
    // In UTF-8 an ASCII byte does not occur inside the encoding of another code point, so a hit is
    // at least a real code point; what remains to settle is whether a mark has joined it.
    std::string_view t = walker.text();
    // A hit that is part of a larger character is passed over and the search goes on one byte
    // later. A from equal to the text's size is allowed: find then reports nothing and the loop
    // does not run.
    for (std::size_t q = t.find(c, from); q != std::string_view::npos; q = t.find(c, q + 1))
        if (isOwnCharacter(walker, q)) return q + 1;
    // Returning the end rather than a failure lets callers use the result directly as their next
    // position. For a "<" with no ">" behind it, this means that the rest of the text counts as
    // part of the tag and is dropped.
    return t.size();
}

// Reads the element name that follows the "<" at i, lowercased. There is none when the text ends
// there or the next character is not a letter, as in a closing tag, a comment or a doctype. Having
// no name does not turn the "<" into text: the main loop drops everything up to ">" either way,
// and uses the name only to recognise elements whose contents go too. That is also why a stray
// closing "style" tag does not start a skip.
std::optional<std::string> tagName(text::CharacterWalker& walker, std::size_t i) {
    const std::size_t n = walker.text().size();
    // The length test has to come first, because characterAt needs a position inside the text. The
    // first character must be a letter, while later ones may also be numeric, so "h1" is a name
    // and "1h" is not.
    if (i + 1 >= n || !text::isLetterCharacter(characterAt(walker, i + 1))) return std::nullopt;
    std::string name;
    // The loop moves by whole characters, not bytes, so a letter and its marks are judged and
    // copied together. The name ends at the first character that is neither letter nor numeric:
    // "<br/>" gives "br", and "<H1 class=x>" collects "H1".
    for (std::size_t j = i + 1; j < n;) {
        std::string_view c = characterAt(walker, j);
        if (!isLetterOrNumeric(c)) break;
        name += c;
        j += c.size();
    }
    // Lowercasing once here serves both users of the name: the lookup in rawText and the closer
    // built by skipElement, which compares lowered bytes with the name as given.
    return text::lowercased(name);
}

// Finds where reading resumes after an element whose contents are dropped. contentStart is the
// position just after the opening tag's ">", and name must be in lower case, since only the text's
// side of the comparison is lowered. For the name "style" and the contents "a<b</STYLE >x", the
// "<" at 1 fails on its second byte, the one at 3 matches all seven bytes of the closer, and the
// ">" at 11 makes the result 12, the position of "x".
std::size_t skipElement(text::CharacterWalker& walker, const std::string& name, std::size_t contentStart) {
    // Every character of the closer is one ASCII byte, and no other character lowercases to one of them.
    const std::string closer = "</" + name;
    // As in after, raw bytes are searched first and the walker is consulted late. Scripts can be
    // long and hold many "<" signs, and nearly all of those are ruled out by comparing one or two
    // bytes.
    std::string_view t = walker.text();
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // The size condition keeps t[p + j] inside the text for each j of the closer. It may end the
    // loop instead of skipping one hit: later hits lie further right and have even less room
    // behind them.
    for (std::size_t p = t.find('<', contentStart); p != std::string_view::npos && p + closer.size() <= t.size();
         p = t.find('<', p + 1)) {
        // The comparison starts at 1 because find has already matched the "<". If j reaches the
        // closer's size, the whole closer matched.
        std::size_t j = 1;
        while (j < closer.size() && lower(t[p + j]) == closer[j]) ++j;
        // The cheap byte comparison is tested before the two boundary questions. The boundaries
        // rule out a "<" joined to what stands before it and a last letter that carries a mark,
        // since "e" with an accent is a different character from the "e" of "style".
        if (j < closer.size() || !walker.isBoundary(p) || !walker.isBoundary(p + closer.size())) continue;
        // The closer ends with the name, not with ">", so that white space before the ">" does no
        // harm. The search for ">" starts right after the name and also takes the closing tag out
        // of the text.
        return after(walker, '>', p + closer.size());
    }
    // Without a closer the element runs to the end of the text, and the main loop then copies
    // nothing more.
    return t.size();
}

// ASCII digits of the base only; nothing on overflow of 32 bits.
std::optional<std::uint32_t> parseScalar(std::string_view digits, unsigned base) {
    // This is what rejects "&#;" and "&#x;", whose digit part is empty. Without the test they
    // would be read as the value 0 and turn into a replacement character instead of staying as
    // written.
    if (digits.empty()) return std::nullopt;
    // The sum is kept in 64 bits so that a step past the 32-bit range can be seen. Before each
    // step the value is at most 0xFFFFFFFF, and that times 16 plus 15 needs 36 bits, so the step
    // itself cannot wrap.
    std::uint64_t value = 0;
    for (char c : digits) {
        // Each branch below either sets digit or leaves the function, so it is not read unset.
        // Hexadecimal letters are accepted only for base 16; in base 10 a letter makes the whole
        // number invalid, as does a "#" in the middle, which readEntity lets through.
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        // For the two bases used here, 10 and 16, the branches above already keep the digit below
        // the base. The test matters for a smaller base: with 8, the digit "9" would be refused
        // here.
        if (digit >= base) return std::nullopt;
        // One step of the usual left-to-right reading: "2014" in base 16 goes through 2, 32 and
        // 513 to 8212.
        value = value * base + digit;
        // The range is tested inside the loop, not after it, because the html limit admits about
        // thirty digits, enough to wrap even 64 bits and come out as some small, valid-looking
        // number. For "4294967296" the last step gives 429496729 * 10 + 6, one more than fits, and
        // the result is nothing.
        if (value > UINT32_MAX) return std::nullopt;
    }
    // The cast loses nothing, as the loop has kept the value within 32 bits. Whether it is a
    // usable code point is left to decode.
    return static_cast<std::uint32_t>(value);
}

// Turns one complete reference, with its "&" and ";", into text. The short list is tried first,
// then the long table if the html names are asked for, then the numeric form. A reference that
// none of them understands comes back unchanged, so the reader sees what the page had written and
// nothing is lost. readEntity is the caller and passes at least one character between "&" and ";",
// which the substr arithmetic below relies on.
std::string decode(const std::string& reference, HTMLText::Names names) {
    // This list has to come before the long table: both know "nbsp", and the plain space given
    // here is the one that should win. It is short enough that a linear search does.
    for (const auto& [name, result] : namedReferences)
        if (reference == name) return std::string(result);
    // The view points into the caller's string, which outlives this call. It is used for cutting
    // pieces out without copying them.
    std::string_view ref(reference);
    // Numeric references skip this block even under the html names and are read further down.
    // Anything else is settled inside it, found or not.
    if (names == HTMLText::Names::html && !ref.starts_with("&#")) {
        // Cuts off "&" and ";", since the table holds bare names: "&copy;" has six bytes, so four
        // are taken from position 1, which gives "copy".
        std::string_view name = ref.substr(1, ref.size() - 2);
        // The search returns the first entry whose name is not less than the one asked for, which
        // need not be equal to it. The third argument is the default comparison and the last one
        // makes it compare the names only.
        auto found = std::ranges::lower_bound(htmlNamedReferences, name, {},
                                              &std::pair<std::string_view, std::string_view>::first);
        // Both tests are needed, in this order. A name greater than the last entry gives the end,
        // which must not be read. An unknown name inside the range lands on a neighbour: "foo"
        // lands on "fopf", and only the comparison keeps it from being decoded as that.
        if (found != std::end(htmlNamedReferences) && found->first == name) return std::string(found->second);
        // An unknown name stays in the text as written. Case matters, so "&Copy;" ends here,
        // although "COPY" and "copy" are both in the table.
        return reference;
    }
    // Without the html names, each name outside the short list leaves here, so "&copy;" stays as
    // it is. A text that gets past this line has at least the three bytes "&#;", provided that it
    // came from readEntity, and the length computed next cannot go below zero.
    if (!ref.starts_with("&#") || !ref.ends_with(";")) return reference;
    // Takes what stands between "&#" and ";": "&#x2014;" has eight bytes, so five are taken from
    // position 2, which gives "x2014".
    std::string_view part = ref.substr(2, ref.size() - 3);
    std::optional<std::uint32_t> value;
    // The "x" may be of either case and is dropped before parsing. "&#x2014;" and "&#8212;" thus
    // both arrive at 8212, the em dash. The emptiness test protects the call to front.
    if (!part.empty() && (part.front() == 'x' || part.front() == 'X'))
        value = parseScalar(part.substr(1), 16);
    else
        value = parseScalar(part, 10);
    // Three cases leave the reference as written: digits that could not be read, a number beyond
    // the last Unicode code point, and a surrogate. Surrogates, 0xD800 to 0xDFFF, are halves of
    // UTF-16 pairs and have no valid UTF-8 form, so encoding one would put malformed bytes into
    // the text. The test for a missing value comes first because the others read it.
    if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return reference;
    // A NUL would cut the text short downstream.
    if (*value == 0) return text::utf8(char32_t{0xFFFD});
    // Values that reach this line are non-zero Unicode scalar values, so they have a UTF-8 form.
    // "&#60;" becomes a "<" here, which is text from now on: the result goes to the output and is
    // not searched for tags.
    return text::utf8(static_cast<char32_t>(*value));
}

// Reads a reference that starts with the "&" at i and returns its text with the position after the
// ";". Nothing is returned when the characters do not have the shape of a reference, and the
// caller then keeps the "&" as an ordinary character. An unknown but well-shaped reference is a
// different case: it does return a value, namely itself, and the caller steps over all of it.
std::optional<std::pair<std::string, std::size_t>> readEntity(text::CharacterWalker& walker, std::size_t i,
                                                              HTMLText::Names names) {
    std::string body;
    // Counted apart from body.size(), because the limit is in characters, while a letter outside
    // ASCII takes several bytes in body.
    std::size_t length = 0;
    // The start at i + 1 is a character boundary because the caller has checked that the "&"
    // stands alone. From there each step adds the length of a whole character.
    for (std::size_t j = i + 1, n = walker.text().size(); j < n;) {
        std::string_view c = characterAt(walker, j);
        // The whole character is compared, so a semicolon with a mark joined to it does not end
        // the reference; it is then refused as neither letter nor number.
        if (c == ";") {
            // This is "&;", which names nothing. Going on would hand decode an empty body.
            if (length == 0) return std::nullopt;
            // The "&" and ";" are put back because decode compares and returns complete
            // references. The position after the ";" makes the main loop continue behind it, so
            // "&amp;lt;" becomes "&lt;" and is not decoded a second time.
            return std::pair{decode("&" + body + ";", names), j + 1};
        }
        // Ordinary ampersands usually end here: in "AT&T shares" the "T" is accepted, the space is
        // not, and the "&" stays in the text. A "#" is let through at any place in the body;
        // decode sorts out those where it makes no sense.
        if (c != "#" && !isLetterOrNumeric(c)) return std::nullopt;
        // The limit keeps a lone "&" before a long run of letters from causing a long walk. A body
        // of exactly the limit's length is still accepted. Under the short limit "&Therefore;"
        // fails at its ninth letter, which does not change the output, because the "&" and the
        // letters after it are then copied as text.
        if (++length > longestReference(names)) return std::nullopt;
        body += c;
        j += c.size();
    }
    // Reached when the text ends before a ";" was found, so an unfinished reference at the end is
    // kept as written.
    return std::nullopt;
}

bool isASCIIWhitespace(unsigned char c) {
    // Covers the space and the codes 9 to 13: tab, line feed, vertical tab, form feed and carriage
    // return. The unsigned parameter matters, because with a signed char a byte from 0x80 up would
    // be negative and comparisons on its value would mislead.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Word-at-a-time scans over the bytes that need no character walk.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
// Multiplying ones by a byte value repeats it in all eight bytes, so ones * '<' is 0x3C eight
// times over, and an exclusive or with that turns exactly the "<" bytes into zero. highs has the
// top bit of each byte, the place where the tests below leave their flags and where a non-ASCII
// byte shows itself.
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Nonzero when some byte of word is below limit (limit at most 128).
constexpr std::uint64_t hasByteBelow(std::uint64_t word, unsigned limit) {
    // Subtracting the limit sets a byte's top bit when the byte was smaller, and ~word discards
    // bytes that had that bit from the start. A borrow can spread from a real hit into the next
    // byte: for the bytes 0x00 and 0x01 with limit 1, both get flagged. The result is therefore
    // right as a yes or no, but its bits do not tell where the hit is, so callers should only
    // compare it with zero.
    return (word - ones * limit) & ~word & highs;
}

// The caller has to make sure that eight bytes are available from i. The bytes come in the
// machine's own order, which makes no difference to a test for any hit but does when flags are
// shifted from one byte to its neighbour.
std::uint64_t wordAt(std::string_view text, std::size_t i) {
    std::uint64_t word;
    // memcpy is used because i can be any offset: reading through a cast pointer would break the
    // alignment and aliasing rules of the language.
    std::memcpy(&word, text.data() + i, sizeof word);
    return word;
}

// The first "<", "&" or NUL at i or later, or the end.
std::size_t nextMarkupByte(std::string_view text, std::size_t i) {
    // Each round clears eight bytes at once and runs only while eight are left. In a text of 14
    // bytes such as "Hello, world &", the first word has no hit, i becomes 8, and the remaining
    // six bytes go to the loop below.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = wordAt(text, i);
        // The first test finds NUL, since zero is the only value below 1; the other two find a
        // zero left by the exclusive or, that is a "<" or a "&". A hit stops the word loop without
        // moving i, because the flags do not give a reliable position.
        if (hasByteBelow(word, 1) | hasByteBelow(word ^ (ones * '<'), 1) | hasByteBelow(word ^ (ones * '&'), 1))
            break;
    }
    // Pins down the exact byte within the word that stopped the loop above, and also covers a tail
    // of fewer than eight bytes. The two loops must look for the same three bytes: one missing
    // here would be run over, one missing above would be skipped with its word.
    while (i < text.size() && text[i] != '<' && text[i] != '&' && text[i] != '\0')
        ++i;
    // The result equals the text's size when nothing was found, which is what ends the main loop.
    return i;
}

// 0x80 in each byte of word that is zero, and nothing elsewhere.
constexpr std::uint64_t zeroBytes(std::uint64_t word) {
    // Here the flags must be exact for each byte, because the caller shifts them and compares
    // neighbours; the borrow in hasByteBelow would spoil that.
    constexpr std::uint64_t lows = ~highs;
    // Adding 0x7F to the low seven bits sets the top bit unless they were all zero, and the sum is
    // at most 0xFE, so nothing carries into the next byte. Or-ing in word covers bytes whose own
    // top bit was set, and or-ing in lows fills the rest. Inverted, 0x00 gives 0x80, while 0x01
    // and 0x80 both give 0x00.
    return ~(((word & lows) + lows) | word | lows);
}

// The end of the run from i that collapsing copies unchanged: ASCII bytes that are characters of their own
// (no non-ASCII byte follows, which could be a joining mark), none of them white space but single spaces
// after something other than white space.
std::size_t unchangedRunEnd(std::string_view text, std::size_t i, bool afterWhitespace) {
    // afterWhitespace describes what stands before i in the caller's view, so that a space at i
    // itself is judged properly. The result may be i, meaning that no byte could be taken.
    const std::size_t n = text.size();
    std::size_t j = i;
    // The comparison is strict, unlike the one in nextMarkupByte, because the loop also reads
    // text[j + 8] to see whether a mark might join the last byte of the word. With exactly eight
    // bytes left, the byte loop does the work.
    for (; j + 8 < n; j += 8) {
        std::uint64_t word = wordAt(text, j);
        // The flag of each space is then moved to the byte after it in reading order, so that a
        // byte which is a space and also follows one shows up when the two are combined. In "a  b"
        // the spaces are at 1 and 2, the moved flags at 2 and 3, and both meet at 2. On a
        // little-endian machine the next byte is the higher one, hence the shift to the left; a
        // big-endian one needs the opposite.
        std::uint64_t spaces = zeroBytes(word ^ (ones * ' '));
        // The shift cannot see across the word's edge, so the byte before the word is supplied
        // separately. After the first word, looking for a space is enough, because the run
        // accepted so far contains no other white space.
        bool whiteBefore = j > i ? text[j - 1] == ' ' : afterWhitespace;
        // Flags the bytes that follow a space (or white space before the word).
        std::uint64_t afterSpace = std::endian::native == std::endian::little
                                       ? (spaces << 8) | (whiteBefore ? 0x80 : 0)
                                       : (spaces >> 8) | (whiteBefore ? 0x80ULL << 56 : 0);
        // Controls below 14 stop the word too; the byte loop sorts them out.
        if (((word & highs) | hasByteBelow(word, '\r' + 1) | (spaces & afterSpace)) != 0 ||
            static_cast<unsigned char>(text[j + 8]) >= 0x80)
            break;
    }
    // Worked out again, as j may have moved several words on since the last value, and the byte
    // loop needs the state just before j.
    bool white = j > i ? text[j - 1] == ' ' : afterWhitespace;
    // Goes on byte by byte from the word that was refused, or through the tail. It does not return
    // to whole words; the caller's next call does that.
    for (; j < n; ++j) {
        const auto b = static_cast<unsigned char>(text[j]);
        // The run ends at a non-ASCII byte, at a tab or line break, which must be rewritten as a
        // space, and at a space that follows white space, which must be dropped. Other control
        // characters are not white space and stay in the run.
        if (b >= 0x80 || (b != ' ' && isASCIIWhitespace(b)) || (b == ' ' && white)) break;
        // An ASCII byte right before a non-ASCII one is left to the caller, since the two may form
        // one character. With "cafe" followed by U+0301, the run ends at 3, before the "e", and
        // the walker then takes the "e" and its accent together.
        if (j + 1 < n && static_cast<unsigned char>(text[j + 1]) >= 0x80) break;
        // Remembered for the next byte, so that a single space is accepted and a second one is
        // not.
        white = b == ' ';
    }
    return j;
}

// Replaces each stretch of white space by one space and removes it at both ends. Long plain
// stretches are copied through unchangedRunEnd; wherever that makes no progress, exactly one
// character is handled here, and then the fast scan is tried again. For "a\t b" the run is just
// "a", the tab adds a space, the real space after it is dropped, and "b" completes "a b".
std::string collapseWhitespace(std::string_view input) {
    std::string out;
    // The output is not longer than the input, because characters are copied, dropped or replaced
    // by a single byte, so this one allocation suffices.
    out.reserve(input.size());
    text::CharacterWalker walker(input);
    // Starting as if white space had come before drops leading white space without a special case,
    // both here and in unchangedRunEnd, which receives this value.
    bool previousWasWhitespace = true;
    const std::size_t n = input.size();
    for (std::size_t i = 0; i < n;) {
        // The test for run > i matters: an empty run would make input[run - 1] refer to a byte
        // before it and continue without moving i, which would loop forever.
        if (std::size_t run = unchangedRunEnd(input, i, previousWasWhitespace); run > i) {
            out.append(input, i, run - i);
            // A run may end with a single space, already copied. Noting it here makes a following
            // tab or space vanish instead of adding a second one.
            previousWasWhitespace = input[run - 1] == ' ';
            i = run;
            continue;
        }
        // An ASCII byte before another is a character of its own (CR LF is one, but white space either way).
        const auto c = static_cast<unsigned char>(input[i]);
        // The next byte has to be ASCII as well, since a joining mark starts with a byte from 0x80
        // up. At the last byte nothing can follow, and the check on i + 1 == n also keeps the read
        // inside the text.
        const bool ownCharacter = c < 0x80 && (i + 1 == n || static_cast<unsigned char>(input[i + 1]) < 0x80);
        // The walker is asked only when bytes alone do not settle the character's extent, which
        // spares plain English text nearly all of its cost.
        std::string_view character = ownCharacter ? input.substr(i, 1) : characterAt(walker, i);
        if (ownCharacter ? isASCIIWhitespace(c) : text::isWhitespaceCharacter(character)) {
            // The space is written at the first white space character of a stretch, whatever kind
            // that was, and the later ones add nothing. At the end of the text this can leave one
            // space too many, which the trimming below removes.
            if (!previousWasWhitespace && !out.empty()) out += ' ';
            previousWasWhitespace = true;
        } else {
            // The character is copied with all its bytes, so marks stay with their letter.
            out += character;
            previousWasWhitespace = false;
        }
        // Moves past the whole character, whether it was copied, replaced or dropped.
        i += character.size();
    }
    // Trimmed in place: the text can be a whole chapter.
    std::string_view kept = text::trimmedView(out, text::isWhitespaceOrNewline);
    // kept is a view into out itself, so the difference of the two pointers is its offset. It has
    // to be taken before the erasing below moves the bytes that the view refers to.
    const auto start = static_cast<std::size_t>(kept.data() - out.data());
    // The tail goes first because start + kept.size() is an offset into the untrimmed string. If
    // the front were erased first, that offset would be too far right by start.
    out.erase(start + kept.size());
    out.erase(0, start);
    return out;
}

} // namespace

// Each "<", "&" or NUL is handled in turn, and the text between them is copied in one piece. For
// "<p>Fish &amp; chips</p>", the tag moves i to 3, "Fish " is copied at the "&" at 8, the
// reference adds "&" and moves i to 13, and " chips" is copied at the closing tag, giving "Fish &
// chips". names selects how many named references are understood and how long one may be. An empty
// input gives an empty result.
std::string HTMLText::plain(std::string_view html, Names names) {
    // Only "<", "&" and NUL, each a character of its own, mean anything; all else is copied byte for byte,
    // so the character walk is needed only around those bytes.
    text::CharacterWalker walker(html);
    const std::size_t n = html.size();
    std::string out;
    // A starting size only, not a bound: one NUL byte grows to the three bytes of U+FFFD, and the
    // string then enlarges itself if it must.
    out.reserve(n);
    // Marks how far the input has been dealt with. What lies before it has been written to out or
    // dropped on purpose, and the bytes from here to i are plain text still to be copied.
    std::size_t copied = 0;
    // The branches below set i to the first byte not yet read, and the search continues there, so
    // the inside of a tag, a skipped element or a decoded reference is not looked at again.
    for (std::size_t i = nextMarkupByte(html, 0); i < n; i = nextMarkupByte(html, i)) {
        const char c = html[i];
        // A "<" or "&" with a mark joined to it is ordinary text. Only i moves on and copied
        // stays, so the byte goes out later with the stretch around it.
        if (!isOwnCharacter(walker, i)) {
            ++i;
            continue;
        }
        // The pending text is written before the markup is handled, because the branches below may
        // append to out themselves and the order would otherwise be reversed.
        out.append(html, copied, i - copied);
        if (c == '<') {
            // The end of the tag is needed in either case: as the place to resume, or as the start
            // of the contents to skip. A tag adds no character of its own to the text.
            std::size_t end = after(walker, '>', i + 1);
            auto name = tagName(walker, i);
            // Only the opening tag of an element in rawText leads to the skip, which begins after
            // the tag's own ">", so that attributes are not taken for contents. If the tag was
            // never closed, end is already n and skipElement returns n as well.
            i = (name && rawText().contains(*name)) ? skipElement(walker, *name, end) : end;
        } else if (c == '&') {
            if (auto entity = readEntity(walker, i, names)) {
                // The decoded text goes straight to the output and is not scanned for markup, so
                // "&lt;b&gt;" ends up as a visible "<b>" and not as a tag.
                out += entity->first;
                i = entity->second;
            } else {
                // Not a reference, so the "&" is kept. Only this one byte is passed over; what
                // follows may itself hold markup and is searched as usual.
                out += '&';
                ++i;
            }
        } else {
            // A literal NUL is replaced like "&#0;": it would cut the text short downstream.
            out += "\uFFFD";
            ++i;
        }
        // Each of the three branches has written or dropped the input up to i. Without this step
        // the markup would be copied out again with the next stretch.
        copied = i;
    }
    // Writes what follows the last markup, or the whole input when there was none. After a tag at
    // the very end the length is zero.
    out.append(html, copied, n - copied);
    // Collapsing comes last so that it sees white space in its final neighbourhood: spaces on both
    // sides of a removed tag merge into one, and a line break written as "&#10;" is treated like a
    // literal one.
    return collapseWhitespace(out);
}

} // namespace quillmere
