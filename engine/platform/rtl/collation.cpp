// The soANSI order: tables and comparison routines (contracts in collation.h).
//
// THE TABLES BELOW ARE PART OF THE DATABASE FILE FORMAT. Indexes of soANSI
// tables store keys in this order; editing a line, moving a character or
// changing a case range silently breaks every such index already on disk. A
// different order needs a new TSortOrder value, never an edit here. The test
// "Collation.OrderFingerprintIsFrozen" guards this.
//
// Letter table: every entry is one case class, written as its members: the
// small letter (first), other small forms (e.g. final sigma), and the capital
// (last). A class of one character has no capital. Classes get ascending
// weights in the order written; members of a class get ascending sub-weights
// in the order written (so "aA" gives a < A). Case-insensitive comparison
// ignores the sub-weight. The capital of every member is the last one; the
// small letter of the capital is the first one, other members stay as they
// are. Entries are separated by one blank; a line is a base letter followed
// by its accented and derived forms (accents in the order acute, grave,
// breve, circumflex, caron, ring, diaeresis, double acute, tilde, dot above,
// cedilla, ogonek, macron, stroke, then others). Characters that Unicode
// normalisation would rewrite are written as \u escapes.
//
// Characters not in the letter table weigh by the code point of their
// capital (their own code point when they have none): group 1 (controls,
// punctuation, symbols, U+0300..U+036F, U+2000..U+2BFF) below the digits, all
// others (group 4) after the letter table. The ASCII digits form group 2. The
// case ranges after the letter table give the capitals and small letters of
// the other scripts (Armenian, Georgian, Cherokee, Glagolitic, Coptic,
// full-width Latin, Roman numerals, circled letters, ...).
//
// Weight layout (32-bit): (K << 3) | sub, where K is
//   group 1  K = code point                (<= 0x2BFF)
//   group 2  K = 0x2C00 + digit
//   group 3  K = 0x2C10 + class number in the letter table
//   group 4  K = 0x10000 + code point of the capital
//   group 5  K = 0x120000 + byte value     (invalid bytes)
// and sub is the member position in a letter class; outside the letter table
// 0 for a small letter, 2 for a capital or caseless character, 1 for another
// small form.
#include "platform/rtl/collation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/rtl/sysutils.h"
#include "platform/rtl/utf8.h"

namespace qel {

namespace {

const char* const kLetterTable[] = {
    // Latin a
    "aA áÁ àÀ ăĂ ắẮ ằẰ ẵẴ ặẶ ẳẲ âÂ ấẤ ầẦ ẫẪ ậẬ ẩẨ ǎǍ åÅ ǻǺ äÄ ǟǞ ãÃ ȧȦ ǡǠ ąĄ āĀ "
    "Ⱥ ạẠ ȁȀ ảẢ ȃȂ ª ẚ ḁḀ",
    // Latin ae
    "æÆ ǽǼ ǣǢ",
    // Latin b
    "bB ḃḂ ƀɃ ḅḄ ɓƁ ḇḆ ƃƂ",
    // Latin c
    "cC ćĆ ĉĈ čČ ċĊ çÇ ḉḈ ȼȻ ƈƇ",
    // Latin d
    "dD ďĎ ḋḊ ḑḐ đĐ ḓḒ ȡ ḍḌ ɗƊ ḏḎ ɖƉ ƌƋ ǳǲǱ ǆǅǄ",
    // Latin eth
    "ðÐ",
    // Latin e
    "eE éÉ èÈ ĕĔ êÊ ếẾ ềỀ ễỄ ệỆ ểỂ ěĚ ëË ẽẼ ėĖ ȩȨ ḝḜ ęĘ ēĒ ḗḖ ḕḔ ɇɆ ḙḘ ẹẸ ȅȄ ẻẺ "
    "ȇȆ ɛƐ ḛḚ ǝƎ",
    // Latin f
    "fF ḟḞ ƒƑ",
    // Latin g
    "gG ǵǴ ğĞ ĝĜ ǧǦ ġĠ ģĢ ḡḠ ǥǤ ɠƓ",
    // Latin h
    "hH ĥĤ ȟȞ ḧḦ ḣḢ ḩḨ ħĦ ḫḪ ḥḤ ẖ",
    // Latin i
    "iI íÍ ìÌ ĭĬ îÎ ǐǏ ïÏ ḯḮ ĩĨ İ įĮ īĪ ɨƗ ịỊ ı ȉȈ ỉỈ ȋȊ ḭḬ",
    // Latin ij
    "ĳĲ",
    // Latin j
    "jJ ĵĴ ǰ ɉɈ ȷ",
    // Latin k
    "kK ḱḰ ǩǨ ķĶ ḳḲ ƙƘ ḵḴ",
    // Latin kra
    "ĸ",
    // Latin l
    "lL ĺĹ ľĽ ļĻ łŁ ƚȽ ḽḼ ȴ ḷḶ ḹḸ ǉǈǇ ḻḺ ŀĿ",
    // Latin m
    "mM ḿḾ ṁṀ ṃṂ ɯƜ",
    // Latin n
    "nN ńŃ ǹǸ ňŇ ñÑ ṅṄ ņŅ ṋṊ ȵ ṇṆ ǌǋǊ ɲƝ ṉṈ ƞȠ",
    // Latin eng
    "ŋŊ",
    // Latin o
    "oO óÓ òÒ ŏŎ ôÔ ốỐ ồỒ ỗỖ ộỘ ổỔ ǒǑ öÖ ȫȪ őŐ õÕ ṍṌ ṏṎ ȭȬ ȯȮ ȱȰ ǫǪ ǭǬ ōŌ ṓṒ ṑṐ "
    "øØ ǿǾ ɵƟ ọỌ ȍȌ ỏỎ ơƠ ớỚ ờỜ ỡỠ ợỢ ởỞ ȏȎ ɔƆ º",
    // Latin oe
    "œŒ",
    // Latin p
    "pP ṕṔ ṗṖ ƥƤ",
    // Latin q
    "qQ ɋɊ",
    // Latin r
    "rR ŕŔ řŘ ṙṘ ŗŖ ɍɌ ṛṚ ṝṜ ȑȐ ȓȒ ṟṞ",
    // Latin s
    "sS śŚ ṥṤ ŝŜ šŠ ṧṦ ṡẛṠ şŞ șȘ ṣṢ ṩṨ ſ ẜ ẝ ȿ",
    // Latin sharp s
    "ß ẞ",
    // Latin t
    "tT ťŤ ẗ ṫṪ ţŢ ŧŦ ṱṰ țȚ ȶ Ⱦ ṭṬ ƭƬ ṯṮ ƫ ʈƮ",
    // Latin u
    "uU úÚ ùÙ ŭŬ ûÛ ǔǓ ůŮ üÜ ǘǗ ǜǛ ǚǙ ǖǕ űŰ ũŨ ṹṸ ųŲ ūŪ ṻṺ ṷṶ ṳṲ ụỤ ȕȔ ủỦ ưƯ ứỨ "
    "ừỪ ữỮ ựỰ ửỬ ȗȖ ṵṴ",
    // Latin v
    "vV ṽṼ ṿṾ ʋƲ ỽỼ ʌɅ",
    // Latin w
    "wW ẃẂ ẁẀ ŵŴ ẘ ẅẄ ẇẆ ẉẈ",
    // Latin x
    "xX ẍẌ ẋẊ",
    // Latin y
    "yY ýÝ ỳỲ ŷŶ ẙ ÿŸ ỹỸ ẏẎ ȳȲ ɏɎ ỵỴ ƴƳ ỷỶ ỿỾ",
    // Latin z
    "zZ źŹ ẑẐ žŽ żŻ ƶƵ ẓẒ ȥȤ ẕẔ ɀ",
    // Latin thorn
    "þÞ",
    // other Latin letters
    "ȸ ẟ ʃƩ ʒƷ ǯǮ ƺ ƹƸ ɣƔ ɂɁ ƕǶ ɩƖ ƛ ǂ ǀ ƾ ǁ ǃ ƪ ƻ ʀƦ ỻỺ ŉ ƣƢ ȣȢ ȹ əƏ ƽƼ ƅƄ ƨƧ ƍ "
    "ʉɄ ʊƱ ƿǷ ȝȜ",
    // Greek alpha
    "αΑ ᾱᾹ ἁἉ ἅἍ ᾅᾍ ἇἏ ᾇᾏ ἃἋ ᾃᾋ ᾁᾉ \u1F71\u1FBB ᾴ ᾶ ᾷ ἀἈ ἄἌ ᾄᾌ ἆἎ ᾆᾎ ἂἊ ᾂᾊ ᾀᾈ άΆ "
    "ὰᾺ ᾲ ᾰᾸ ᾳᾼ",
    // Greek beta
    "βϐΒ",
    // Greek gamma
    "γΓ",
    // Greek delta
    "δΔ",
    // Greek epsilon
    "εϵΕ ἑἙ ἕἝ ἓἛ \u1F73\u1FC9 ἐἘ ἔἜ ἒἚ έΈ ὲῈ",
    // Greek zeta
    "ζΖ",
    // Greek eta
    "ηΗ ἡἩ ἥἭ ᾕᾝ ἧἯ ᾗᾟ ἣἫ ᾓᾛ ᾑᾙ \u1F75\u1FCB ῄ ῆ ῇ ἠἨ ἤἬ ᾔᾜ ἦἮ ᾖᾞ ἢἪ ᾒᾚ ᾐᾘ ήΉ ὴῊ "
    "ῂ ῃῌ",
    // Greek theta
    "θϑΘ ϴ",
    // Greek iota
    "ιΙ ῑῙ ἱἹ ἵἽ ἷἿ ἳἻ ϊΪ \u1FD3 ῗ ΐ ῒ \u1F77\u1FDB ῖ ἰἸ ἴἼ ἶἾ ἲἺ ίΊ ὶῚ ῐῘ",
    // Greek kappa
    "κϰΚ",
    // Greek lamda
    "λΛ",
    // Greek mu
    "μµΜ",
    // Greek nu
    "νΝ",
    // Greek xi
    "ξΞ",
    // Greek omicron
    "οΟ ὁὉ ὅὍ ὃὋ \u1F79\u1FF9 ὀὈ ὄὌ ὂὊ όΌ ὸῸ",
    // Greek pi
    "πϖΠ",
    // Greek rho
    "ρϱΡ ῥῬ ῤ ϼ",
    // Greek sigma
    "σςΣ ͼϾ ϲϹ ͽϿ ͻϽ",
    // Greek tau
    "τΤ",
    // Greek upsilon
    "υΥ ϓ ϔ ῡῩ ὑὙ ὕὝ ὗὟ ὓὛ ϋΫ \u1FE3 ῧ ΰ ῢ ϒ \u1F7B\u1FEB ῦ ὐ ὔ ὖ ὒ ύΎ ὺῪ ῠῨ",
    // Greek phi
    "φϕΦ",
    // Greek chi
    "χΧ",
    // Greek psi
    "ψΨ",
    // Greek omega
    "ωΩ ὡὩ ὥὭ ᾥᾭ ὧὯ ᾧᾯ ὣὫ ᾣᾫ ᾡᾩ \u1F7D\u1FFB ῴ ῶ ῷ ὠὨ ὤὬ ᾤᾬ ὦὮ ᾦᾮ ὢὪ ᾢᾪ ᾠᾨ ώΏ ὼῺ "
    "ῲ ῳῼ",
    // other Greek letters
    "ͱͰ ͳͲ \u0374 ͷͶ ͺ ϳͿ ϗϏ ϙϘ ϛϚ ϝϜ ϟϞ ϡϠ ϣϢ ϥϤ ϧϦ ϩϨ ϫϪ ϭϬ ϯϮ ϸϷ "
    "ϻϺ "
    "\u1FBE",
    // Cyrillic а
    "аА ӑӐ ӓӒ",
    // Cyrillic ә
    "әӘ ӛӚ",
    // Cyrillic б
    "бБ",
    // Cyrillic в
    "вВ",
    // Cyrillic г
    "гГ ғҒ ӻӺ ѓЃ ӷӶ ҕҔ ґҐ",
    // Cyrillic д
    "дД",
    // Cyrillic ђ
    "ђЂ",
    // Cyrillic е
    "еЕ ӗӖ ёЁ ѐЀ",
    // Cyrillic є
    "єЄ",
    // Cyrillic ж
    "жЖ ӂӁ ӝӜ җҖ",
    // Cyrillic з
    "зЗ ӟӞ ҙҘ",
    // Cyrillic ѕ
    "ѕЅ",
    // Cyrillic и
    "иИ йЙ ҋҊ ӥӤ ѝЍ ӣӢ",
    // Cyrillic і
    "іІ їЇ",
    // Cyrillic ј
    "јЈ",
    // Cyrillic к
    "кК ҟҞ ќЌ қҚ ӄӃ ҝҜ",
    // Cyrillic л
    "лЛ ԯԮ ԓԒ ԡԠ ӆӅ",
    // Cyrillic љ
    "љЉ",
    // Cyrillic м
    "мМ ӎӍ",
    // Cyrillic н
    "нН ңҢ ӈӇ ԩԨ ԣԢ ӊӉ",
    // Cyrillic њ
    "њЊ",
    // Cyrillic о
    "оО ӧӦ",
    // Cyrillic ө
    "өӨ ӫӪ",
    // Cyrillic п
    "пП ԥԤ ҧҦ",
    // Cyrillic р
    "рР ҏҎ",
    // Cyrillic с
    "сС ҫҪ",
    // Cyrillic т
    "тТ ҭҬ",
    // Cyrillic ћ
    "ћЋ",
    // Cyrillic у
    "уУ ўЎ ӱӰ ӳӲ ӯӮ",
    // Cyrillic ү
    "үҮ ұҰ",
    // Cyrillic ф
    "фФ",
    // Cyrillic х
    "хХ ӿӾ ҳҲ ӽӼ",
    // Cyrillic һ
    "һҺ ԧԦ",
    // Cyrillic ц
    "цЦ",
    // Cyrillic ч
    "чЧ ӵӴ ҷҶ ҹҸ",
    // Cyrillic џ
    "џЏ",
    // Cyrillic ш
    "шШ",
    // Cyrillic щ
    "щЩ",
    // Cyrillic ъ
    "ъЪ",
    // Cyrillic ы
    "ыЫ ӹӸ",
    // Cyrillic ь
    "ьЬ",
    // Cyrillic э
    "эЭ ӭӬ",
    // Cyrillic ю
    "юЮ",
    // Cyrillic я
    "яЯ",
    // other Cyrillic letters
    "ѡѠ ѽѼ ѣѢ ѥѤ ѧѦ ѩѨ ѫѪ ѭѬ ѯѮ ѱѰ ѳѲ ѵѴ ѷѶ ѹѸ ѻѺ ѿѾ ҁҀ ҍҌ ҡҠ ҥҤ ҩҨ ҵҴ ҽҼ ҿҾ ӌӋ "
    "ӏӀ ӕӔ ӡӠ ԁԀ ԃԂ ԅԄ ԇԆ ԉԈ ԋԊ ԍԌ ԏԎ ԑԐ ԕԔ ԗԖ ԙԘ ԛԚ ԝԜ ԟԞ ԫԪ ԭԬ",
};

struct TCaseRange {
  char32_t first;  // first code point of the run
  char32_t last;   // last code point of the run
  int32_t delta;   // mapped code point = code point + delta
  int32_t step;    // 1: every code point of the run; 2: every other one
};

// Capitals of characters outside the letter table (small letter -> capital).
const TCaseRange kUpperRanges[] = {
    {0x0561, 0x0586, -48, 1},    {0x10D0, 0x10FA, 3008, 1},  {0x10FD, 0x10FF, 3008, 1},
    {0x13F8, 0x13FD, -8, 1},     {0x1C88, 0x1C88, 35266, 1}, {0x1D79, 0x1D79, 35332, 1},
    {0x1D7D, 0x1D7D, 3814, 1},   {0x1D8E, 0x1D8E, 35384, 1}, {0x214E, 0x214E, -28, 1},
    {0x2170, 0x217F, -16, 1},    {0x2184, 0x2184, -1, 1},    {0x24D0, 0x24E9, -26, 1},
    {0x2C30, 0x2C5F, -48, 1},    {0x2C61, 0x2C61, -1, 1},    {0x2C68, 0x2C6C, -1, 2},
    {0x2C73, 0x2C73, -1, 1},     {0x2C76, 0x2C76, -1, 1},    {0x2C81, 0x2CE3, -1, 2},
    {0x2CEC, 0x2CEE, -1, 2},     {0x2CF3, 0x2CF3, -1, 1},    {0x2D00, 0x2D25, -7264, 1},
    {0x2D27, 0x2D27, -7264, 1},  {0x2D2D, 0x2D2D, -7264, 1}, {0xA641, 0xA66D, -1, 2},
    {0xA681, 0xA69B, -1, 2},     {0xA723, 0xA72F, -1, 2},    {0xA733, 0xA76F, -1, 2},
    {0xA77A, 0xA77C, -1, 2},     {0xA77F, 0xA787, -1, 2},    {0xA78C, 0xA78C, -1, 1},
    {0xA791, 0xA793, -1, 2},     {0xA794, 0xA794, 48, 1},    {0xA797, 0xA7A9, -1, 2},
    {0xA7B5, 0xA7C3, -1, 2},     {0xA7C8, 0xA7CA, -1, 2},    {0xA7D1, 0xA7D1, -1, 1},
    {0xA7D7, 0xA7D9, -1, 2},     {0xA7F6, 0xA7F6, -1, 1},    {0xAB53, 0xAB53, -928, 1},
    {0xAB70, 0xABBF, -38864, 1}, {0xFF41, 0xFF5A, -32, 1},   {0x10428, 0x1044F, -40, 1},
    {0x104D8, 0x104FB, -40, 1},  {0x10597, 0x105A1, -39, 1}, {0x105A3, 0x105B1, -39, 1},
    {0x105B3, 0x105B9, -39, 1},  {0x105BB, 0x105BC, -39, 1}, {0x10CC0, 0x10CF2, -64, 1},
    {0x118C0, 0x118DF, -32, 1},  {0x16E60, 0x16E7F, -32, 1}, {0x1E922, 0x1E943, -34, 1},
};

// Small letters of capitals outside the letter table (capital -> small letter).
const TCaseRange kLowerRanges[] = {
    {0x0531, 0x0556, 48, 1},    {0x10A0, 0x10C5, 7264, 1},   {0x10C7, 0x10C7, 7264, 1},
    {0x10CD, 0x10CD, 7264, 1},  {0x13A0, 0x13EF, 38864, 1},  {0x13F0, 0x13F5, 8, 1},
    {0x1C90, 0x1CBA, -3008, 1}, {0x1CBD, 0x1CBF, -3008, 1},  {0x2132, 0x2132, 28, 1},
    {0x2160, 0x216F, 16, 1},    {0x2183, 0x2183, 1, 1},      {0x24B6, 0x24CF, 26, 1},
    {0x2C00, 0x2C2F, 48, 1},    {0x2C60, 0x2C60, 1, 1},      {0x2C63, 0x2C63, -3814, 1},
    {0x2C67, 0x2C6B, 1, 2},     {0x2C72, 0x2C72, 1, 1},      {0x2C75, 0x2C75, 1, 1},
    {0x2C80, 0x2CE2, 1, 2},     {0x2CEB, 0x2CED, 1, 2},      {0x2CF2, 0x2CF2, 1, 1},
    {0xA640, 0xA66C, 1, 2},     {0xA680, 0xA69A, 1, 2},      {0xA722, 0xA72E, 1, 2},
    {0xA732, 0xA76E, 1, 2},     {0xA779, 0xA77B, 1, 2},      {0xA77D, 0xA77D, -35332, 1},
    {0xA77E, 0xA786, 1, 2},     {0xA78B, 0xA78B, 1, 1},      {0xA790, 0xA792, 1, 2},
    {0xA796, 0xA7A8, 1, 2},     {0xA7B3, 0xA7B3, 928, 1},    {0xA7B4, 0xA7C2, 1, 2},
    {0xA7C4, 0xA7C4, -48, 1},   {0xA7C6, 0xA7C6, -35384, 1}, {0xA7C7, 0xA7C9, 1, 2},
    {0xA7D0, 0xA7D0, 1, 1},     {0xA7D6, 0xA7D8, 1, 2},      {0xA7F5, 0xA7F5, 1, 1},
    {0xFF21, 0xFF3A, 32, 1},    {0x10400, 0x10427, 40, 1},   {0x104B0, 0x104D3, 40, 1},
    {0x10570, 0x1057A, 39, 1},  {0x1057C, 0x1058A, 39, 1},   {0x1058C, 0x10592, 39, 1},
    {0x10594, 0x10595, 39, 1},  {0x10C80, 0x10CB2, 64, 1},   {0x118A0, 0x118BF, 32, 1},
    {0x16E40, 0x16E5F, 32, 1},  {0x1E900, 0x1E921, 34, 1},
};

constexpr uint32_t kDigitBase = 0x2C00;
constexpr uint32_t kLetterBase = 0x2C10;
constexpr uint32_t kOtherBase = 0x10000;
constexpr uint32_t kInvalidBase = 0x120000;
constexpr int kSubBits = 3;
constexpr uint32_t kSubMask = (1u << kSubBits) - 1;
// Every character of the letter table lies below this code point; the
// information of all characters below it is kept in one array.
constexpr char32_t kDirectLimit = 0x2000;

struct TCharInfo {
  uint32_t weight;
  char32_t upper;
  char32_t lower;
};

char32_t MapByRanges(const TCaseRange* begin, const TCaseRange* end, char32_t cp) {
  const TCaseRange* r =
      std::upper_bound(begin, end, cp, [](char32_t c, const TCaseRange& x) { return c < x.first; });
  if (r == begin) return cp;
  --r;
  if (cp > r->last || (cp - r->first) % static_cast<char32_t>(r->step) != 0) return cp;
  return static_cast<char32_t>(static_cast<int64_t>(cp) + r->delta);
}

char32_t RangeUpper(char32_t cp) {
  return MapByRanges(std::begin(kUpperRanges), std::end(kUpperRanges), cp);
}
char32_t RangeLower(char32_t cp) {
  return MapByRanges(std::begin(kLowerRanges), std::end(kLowerRanges), cp);
}

bool InGroup1(char32_t cp) {
  return cp < 0xC0 || cp == 0xD7 || cp == 0xF7 || (cp >= 0x300 && cp <= 0x36F) ||
         (cp >= 0x2000 && cp <= 0x2BFF);
}

// Information of a character that is not in the letter table.
TCharInfo DefaultInfo(char32_t cp) {
  if (cp >= '0' && cp <= '9') return {(kDigitBase + (cp - '0')) << kSubBits, cp, cp};
  const char32_t upper = RangeUpper(cp);
  const char32_t lower = RangeLower(cp);
  const uint32_t k =
      InGroup1(upper) ? static_cast<uint32_t>(upper) : kOtherBase + static_cast<uint32_t>(upper);
  const uint32_t sub = cp == upper ? 2 : (cp == RangeLower(upper) ? 0 : 1);
  return {(k << kSubBits) | sub, upper, lower};
}

class TCollationTables {
 public:
  static const TCollationTables& Get() {
    static const TCollationTables tables;
    return tables;
  }

  TCharInfo Info(char32_t cp) const { return cp < kDirectLimit ? direct_[cp] : DefaultInfo(cp); }

 private:
  TCollationTables() : direct_(kDirectLimit) {
    for (char32_t cp = 0; cp < kDirectLimit; ++cp) direct_[cp] = DefaultInfo(cp);
    std::vector<bool> seen(kDirectLimit, false);
    uint32_t classNo = 0;
    std::string all;
    for (const char* line : kLetterTable) {
      all += line;
      all += ' ';
    }
    size_t pos = 0;
    while (pos < all.size()) {
      const size_t blank = all.find(' ', pos);
      const std::string_view token(all.data() + pos, blank - pos);
      pos = blank + 1;
      if (token.empty()) continue;
      std::vector<char32_t> members;
      for (const char* p = token.data(); p < token.data() + token.size();) {
        const TUtf8Char c = DecodeUtf8Char(p, token.data() + token.size());
        QEL_ASSERT(c.valid && c.code < kDirectLimit, "Collation letter table holds an invalid character");
        members.push_back(c.code);
        p += c.length;
      }
      QEL_ASSERT(members.size() <= kSubMask + 1, "Collation letter class too large");
      const char32_t capital = members.back();
      for (size_t s = 0; s < members.size(); ++s) {
        const char32_t cp = members[s];
        QEL_ASSERT(!seen[cp], "Collation letter table lists a character twice");
        seen[cp] = true;
        const char32_t lower = (cp == capital && members.size() > 1) ? members.front() : cp;
        direct_[cp] = {((kLetterBase + classNo) << kSubBits) | static_cast<uint32_t>(s), capital, lower};
      }
      ++classNo;
    }
  }

  std::vector<TCharInfo> direct_;
};

// Weight of the next character of a UTF-8 text; advances i.
// An ASCII byte is one valid character of its own code point, so it takes
// the table weight directly, without the general decoder (same weight).
inline uint32_t NextWeight(const TCollationTables& t, const char* s, size_t& i, size_t n, bool ci) {
  uint32_t w;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    w = t.Info(b0).weight;
  } else {
    const TUtf8Char c = DecodeUtf8Char(s + i, s + n);
    i += static_cast<size_t>(c.length);
    w = c.valid ? t.Info(c.code).weight : (kInvalidBase + c.code) << kSubBits;
  }
  return ci ? (w & ~kSubMask) : w;
}

int CompareUtf8(const char* a, size_t na, const char* b, size_t nb, bool ci, bool partial) {
  if (partial) na = nb = std::min(na, nb);
  const TCollationTables& t = TCollationTables::Get();
  size_t i = 0, j = 0;
  while (i < na && j < nb) {
    if (a[i] == b[j] && static_cast<unsigned char>(a[i]) < 0x80) {
      ++i;
      ++j;
      continue;
    }
    const uint32_t wa = NextWeight(t, a, i, na, ci);
    const uint32_t wb = NextWeight(t, b, j, nb, ci);
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  if (i < na) return 1;
  if (j < nb) return -1;
  return 0;
}

// Next character of UTF-16 text; an unpaired surrogate is returned as is.
inline char32_t NextWide(const char16_t* s, size_t& i, size_t n) {
  const char16_t u = s[i++];
  if (u >= 0xD800 && u <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i++] - 0xDC00);
  return u;
}

size_t ClipLength(int len, int cap) {
  return len <= 0 ? 0 : static_cast<size_t>(std::min(len, cap));
}

inline unsigned char AsciiUpper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

std::string MapCase(std::string_view text, bool upper) {
  const TCollationTables& t = TCollationTables::Get();
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const TUtf8Char c = DecodeUtf8Char(p, end);
    if (c.valid) {
      const TCharInfo info = t.Info(c.code);
      AppendUtf8(out, upper ? info.upper : info.lower);
    } else {
      out += *p;
    }
    p += c.length;
  }
  return out;
}

}  // namespace

int DBANSICompareStrings(const char* s1, const char* s2, int len1, int len2, bool caseInsensitive,
                         bool partial) {
  return CompareUtf8(s1, ClipLength(len1, kMaxANSICompareBytes), s2, ClipLength(len2, kMaxANSICompareBytes),
                     caseInsensitive, partial);
}

int DBASCIICompareStrings(const char* s1, const char* s2, int len1, int len2, bool caseInsensitive,
                          bool partial) {
  const size_t n1 = ClipLength(len1, INT32_MAX), n2 = ClipLength(len2, INT32_MAX);
  const size_t n = std::min(n1, n2);
  const auto* a = reinterpret_cast<const unsigned char*>(s1);
  const auto* b = reinterpret_cast<const unsigned char*>(s2);
  if (!caseInsensitive) {
    const int c = n == 0 ? 0 : std::memcmp(a, b, n);
    if (c != 0) return c < 0 ? -1 : 1;
  } else {
    for (size_t i = 0; i < n; ++i) {
      const unsigned char x = AsciiUpper(a[i]), y = AsciiUpper(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
  }
  if (partial || n1 == n2) return 0;
  return n1 < n2 ? -1 : 1;
}

int DBCompareWideStrings(const char16_t* s1, const char16_t* s2, int len1, int len2, bool caseInsensitive,
                         bool partial) {
  size_t n1 = ClipLength(len1, INT32_MAX), n2 = ClipLength(len2, INT32_MAX);
  if (partial) n1 = n2 = std::min(n1, n2);
  const TCollationTables& t = TCollationTables::Get();
  const uint32_t mask = caseInsensitive ? ~kSubMask : ~0u;
  size_t i = 0, j = 0;
  while (i < n1 && j < n2) {
    const uint32_t wa = t.Info(NextWide(s1, i, n1)).weight & mask;
    const uint32_t wb = t.Info(NextWide(s2, j, n2)).weight & mask;
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  if (i < n1) return 1;
  if (j < n2) return -1;
  return 0;
}

TDBStringCompare DBStringCompareFor(TSortOrder order) {
  return order == soASCII ? &DBASCIICompareStrings : &DBANSICompareStrings;
}

std::string DBUpperCase(TSortOrder order, std::string_view text) {
  return order == soASCII ? UpperCase(text) : AnsiUpperCase(text);
}

std::string MakePartialKeyUpperBound(std::string_view prefix) {
  std::string bound(prefix);
  bound += '\xFF';
  return bound;
}

std::string AnsiUpperCase(std::string_view text) {
  return MapCase(text, true);
}
std::string AnsiLowerCase(std::string_view text) {
  return MapCase(text, false);
}

int AnsiCompareStr(std::string_view a, std::string_view b) {
  return CompareUtf8(a.data(), a.size(), b.data(), b.size(), false, false);
}

int AnsiCompareText(std::string_view a, std::string_view b) {
  return CompareUtf8(a.data(), a.size(), b.data(), b.size(), true, false);
}

bool AnsiSameText(std::string_view a, std::string_view b) {
  return AnsiCompareText(a, b) == 0;
}
bool AnsiSameStr(std::string_view a, std::string_view b) {
  return a == b;
}

uint32_t AnsiCharWeight(char32_t code, bool valid, bool caseInsensitive) {
  const uint32_t w =
      valid ? TCollationTables::Get().Info(code).weight : (kInvalidBase + (code & 0xFF)) << kSubBits;
  return caseInsensitive ? (w & ~kSubMask) : w;
}

char32_t AnsiUpperChar(char32_t code) {
  return TCollationTables::Get().Info(code).upper;
}
char32_t AnsiLowerChar(char32_t code) {
  return TCollationTables::Get().Info(code).lower;
}

}  // namespace qel
