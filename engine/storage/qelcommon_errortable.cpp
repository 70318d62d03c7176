// The engine's error table. Row 0 is the default row for codes the table does
// not know; rows 1..316 hold the known codes, grouped by category in the high
// byte (0x21 system, 0x22 not found, 0x23 corruption, 0x24 input/output,
// 0x25 resource limits, 0x26 integrity, 0x27 invalid request, 0x28 locks and
// transactions, 0x29 rights and read-only, 0x2A capability, 0x2B operating-system
// file errors, 0x2C network, 0x2F version, 0x33 miscellaneous). Three rows of
// category 0x25 stand at the end, out of order. Rows that the engine never
// raises carry their category's name as text.
#include "storage/qelcommon_errors.h"

namespace qel {

// QelFindError finds rows by a linear scan from row 1, so row order past row 0 matters only when a
// code appears twice, and then the earlier row wins. Row 0's 65535 is never compared and serves
// only as the fallback. Each code is its category byte times 256 plus a sequence byte: 0x2101 is
// 33 × 256 + 1 = 8449. The number of initializers must equal QEL_ERROR_ROWS. One more fails to
// compile, and one fewer leaves a zero-filled last row with code 0 and a null Text, which the scan
// matches for code 0.
const QelErr C_QELERRORS[QEL_ERROR_ROWS] = {
    {65535, "Error code unknown"},                                            // 0xFFFF, the default row
    {8449, "Cannot open the requested file"},                                 // 0x2101
    {8450, "I/O error on a system file"},                                     // 0x2102
    {8451, "Data structure corruption"},                                      // 0x2103
    {8455, "System error"},                                                   // 0x2107
    {8458, "System error"},                                                   // 0x210A
    {8459, "System error"},                                                   // 0x210B
    {8461, "System error"},                                                   // 0x210D
    {8576, "System object is not initialized"},                               // 0x2180
    {8577, "Operation is not valid on this object"},                          // 0x2181
    {8578, "The requested object is in use"},                                 // 0x2182
    {8579, "The requested object could not be found"},                        // 0x2183
    {8580, "The requested object already exists"},                            // 0x2184
    {8581, "There was an unexpected internal error in the database engine"},  // 0x2185
    {8582, "System error"},                                                   // 0x2186
    {8705, "Object not found"},                                               // 0x2201
    {8706, "Object not found"},                                               // 0x2202
    {8707, "Object not found"},                                               // 0x2203
    {8708, "Record Deleted/Key Modified"},                                    // 0x2204
    {8709, "Object not found"},                                               // 0x2205
    {8710, "Record was not found"},                                           // 0x2206
    {8711, "Object not found"},                                               // 0x2207
    {8712, "Object not found"},                                               // 0x2208
    {8713, "Object not found"},                                               // 0x2209
    {8714, "Object not found"},                                               // 0x220A
    {8715, "Object not found"},                                               // 0x220B
    {8961, "Corrupt Header"},                                                 // 0x2301
    {8962, "Data structure corruption"},                                      // 0x2302
    {8963, "Data structure corruption"},                                      // 0x2303
    {8964, "Data structure corruption"},                                      // 0x2304
    {8965, "Data structure corruption"},                                      // 0x2305
    {8966, "Data structure corruption"},                                      // 0x2306
    {8967, "Data structure corruption"},                                      // 0x2307
    {8968, "Data structure corruption"},                                      // 0x2308
    {8969, "Data structure corruption"},                                      // 0x2309
    {9217, "Disk read failure"},                                              // 0x2401
    {9218, "Input/output error"},                                             // 0x2402
    {9219, "Input/output error"},                                             // 0x2403
    {9220, "Input/output error"},                                             // 0x2404
    {9221, "Input/output error"},                                             // 0x2405
    {9222, "Input/output error"},                                             // 0x2406
    {9344, "File copy failed"},                                               // 0x2480
    {9473, "Resource limit reached"},                                         // 0x2501
    {9474, "Resource limit reached"},                                         // 0x2502
    {9475, "Resource limit reached"},                                         // 0x2503
    {9476, "Resource limit reached"},                                         // 0x2504
    {9477, "Resource limit reached"},                                         // 0x2505
    {9478, "Resource limit reached"},                                         // 0x2506
    {9479, "Resource limit reached"},                                         // 0x2507
    {9480, "Resource limit reached"},                                         // 0x2508
    {9481, "Resource limit reached"},                                         // 0x2509
    {9482, "Resource limit reached"},                                         // 0x250A
    {9483, "Resource limit reached"},                                         // 0x250B
    {9484, "Resource limit reached"},                                         // 0x250C
    {9485, "Resource limit reached"},                                         // 0x250D
    {9486, "Too many clients "},                                              // 0x250E
    {9487, "Resource limit reached"},                                         // 0x250F
    {9488, "Resource limit reached"},                                         // 0x2510
    {9489, "Resource limit reached"},                                         // 0x2511
    {9490, "Resource limit reached"},                                         // 0x2512
    {9491, "Resource limit reached"},                                         // 0x2513
    {9492, "None or too many Fields in Table Create "},                       // 0x2514
    {9493, "Resource limit reached"},                                         // 0x2515
    {9494, "Resource limit reached"},                                         // 0x2516
    {9495, "Resource limit reached"},                                         // 0x2517
    {9496, "Resource limit reached"},                                         // 0x2518
    {9497, "Resource limit reached"},                                         // 0x2519
    {9498, "Resource limit reached"},                                         // 0x251A
    {9499, "Resource limit reached"},                                         // 0x251B
    {9500, "Resource limit reached"},                                         // 0x251C
    {9501, "Resource limit reached"},                                         // 0x251D
    {9502, "Resource limit reached"},                                         // 0x251E
    {9600, "The database file size limit has been reached"},                  // 0x2580
    {9601, "The database table limit has been reached"},                      // 0x2581
    {9602, "Key size too large"},                                             // 0x2582
    {9603, "Resource limit reached"},                                         // 0x2583
    {9604, "Too many indexes"},                                               // 0x2584
    {9605, "The object name is out of range"},                                // 0x2585
    {9606, "The field length is invalid"},                                    // 0x2586
    {9729, "Key violation "},                                                 // 0x2601
    {9730, "Integrity violation"},                                            // 0x2602
    {9731, "Integrity violation"},                                            // 0x2603
    {9732, "Integrity violation"},                                            // 0x2604
    {9733, "Integrity violation"},                                            // 0x2605
    {9734, "Integrity violation"},                                            // 0x2606
    {9735, "Integrity violation"},                                            // 0x2607
    {9736, "Integrity violation"},                                            // 0x2608
    {9737, "Integrity violation"},                                            // 0x2609
    {9738, "Integrity violation"},                                            // 0x260A
    {9739, "Integrity violation"},                                            // 0x260B
    {9740, "Integrity violation"},                                            // 0x260C
    {9741, "Integrity violation"},                                            // 0x260D
    {9742, "Integrity violation"},                                            // 0x260E
    {9743, "Integrity violation"},                                            // 0x260F
    {9744, "Integrity violation"},                                            // 0x2610
    {9745, "Integrity violation"},                                            // 0x2611
    {9746, "Integrity violation"},                                            // 0x2612
    {9747, "Integrity violation"},                                            // 0x2613
    {9748, "Integrity violation"},                                            // 0x2614
    {9749, "Integrity violation"},                                            // 0x2615
    {9750, "Integrity violation"},                                            // 0x2616
    {9751, "Integrity violation"},                                            // 0x2617
    {9985, "Number out of range (e.g field no)"},                             // 0x2701
    {9986, "Invalid request"},                                                // 0x2702
    {9987, "Invalid request"},                                                // 0x2703
    {9988, "File not found"},                                                 // 0x2704
    {9989, "Invalid request"},                                                // 0x2705
    {9990, "Invalid request"},                                                // 0x2706
    {9991, "Invalid request"},                                                // 0x2707
    {9992, "Invalid request"},                                                // 0x2708
    {9993, "Invalid request"},                                                // 0x2709
    {9994, "Invalid request"},                                                // 0x270A
    {9995, "Invalid request"},                                                // 0x270B
    {9996, "Invalid request"},                                                // 0x270C
    {9997, "Index does not exist"},                                           // 0x270D
    {9998, "Invalid request"},                                                // 0x270E
    {9999, "Invalid request"},                                                // 0x270F
    {10000, "Invalid field type"},                                            // 0x2710
    {10001, "Invalid request"},                                               // 0x2711
    {10002, "Invalid request"},                                               // 0x2712
    {10003, "Invalid request"},                                               // 0x2713
    {10004, "Invalid request"},                                               // 0x2714
    {10005, "Invalid request"},                                               // 0x2715
    {10006, "Invalid request"},                                               // 0x2716
    {10007, "Invalid request"},                                               // 0x2717
    {10008, "Invalid request"},                                               // 0x2718
    {10009, "Invalid request"},                                               // 0x2719
    {10010, "Invalid request"},                                               // 0x271A
    {10011, "Invalid request"},                                               // 0x271B
    {10012, "Invalid request"},                                               // 0x271C
    {10013, "Invalid request"},                                               // 0x271D
    {10014, "Invalid request"},                                               // 0x271E
    {10015, "Invalid password/username given"},                               // 0x271F
    {10016, "Invalid request"},                                               // 0x2720
    {10017, "Invalid request"},                                               // 0x2721
    {10018, "Invalid request"},                                               // 0x2722
    {10019, "Invalid request"},                                               // 0x2723
    {10020, "Invalid request"},                                               // 0x2724
    {10021, "Bookmark does not match table or the bookmarked record cannot be found"},  // 0x2725
    {10022, "Invalid request"},                                                         // 0x2726
    {10023, "Invalid request"},                                                         // 0x2727
    {10024, "No such table"},                                                           // 0x2728
    {10025, "Invalid request"},                                                         // 0x2729
    {10026, "Invalid request"},                                                         // 0x272A
    {10027, "Index already exists"},                                                    // 0x272B
    {10028, "Invalid request"},                                                         // 0x272C
    {10029, "Invalid Blob Length"},                                                     // 0x272D
    {10030, "Invalid request"},                                                         // 0x272E
    {10031, "Table is open"},                                                           // 0x272F
    {10032, "Invalid request"},                                                         // 0x2730
    {10033, "Invalid request"},                                                         // 0x2731
    {10034, "Invalid request"},                                                         // 0x2732
    {10035, "Invalid request"},                                                         // 0x2733
    {10036, "Bad user name or password"},                                               // 0x2734
    {10037, "Invalid request"},                                                         // 0x2735
    {10038, "Invalid field name"},                                                      // 0x2736
    {10039, "Invalid table name"},                                                      // 0x2737
    {10040, "Invalid request"},                                                         // 0x2738
    {10041, "Name is reserved"},                                                        // 0x2739
    {10042, "Invalid request"},                                                         // 0x273A
    {10043, "Invalid request"},                                                         // 0x273B
    {10044, "Invalid request"},                                                         // 0x273C
    {10045, "Invalid request"},                                                         // 0x273D
    {10046, "Invalid request"},                                                         // 0x273E
    {10047, "Invalid request"},                                                         // 0x273F
    {10048, "Invalid request"},                                                         // 0x2740
    {10049, "Invalid request"},                                                         // 0x2741
    {10050, "Invalid request"},                                                         // 0x2742
    {10051, "Invalid filter/filter expression"},                                        // 0x2743
    {10052, "Invalid request"},                                                         // 0x2744
    {10053, "Invalid table delete request"},                                            // 0x2745
    {10054, "Invalid request"},                                                         // 0x2746
    {10055, "Invalid request"},                                                         // 0x2747
    {10056, "Invalid request"},                                                         // 0x2748
    {10057, "Invalid request"},                                                         // 0x2749
    {10058, "Invalid time value"},                                                      // 0x274A
    {10059, "Invalid date value"},                                                      // 0x274B
    {10060, "Invalid request"},                                                         // 0x274C
    {10061, "Invalid request"},                                                         // 0x274D
    {10062, "Invalid request"},                                                         // 0x274E
    {10063, "Invalid request"},                                                         // 0x274F
    {10064, "Invalid request"},                                                         // 0x2750
    {10065, "Invalid procedure name"},                                                  // 0x2751
    {10066, "Invalid request"},                                                         // 0x2752
    {10112, "There is no connection to a database engine"},                             // 0x2780
    {10113, "Invalid request"},                                                         // 0x2781
    {10114, "Invalid request"},                                                         // 0x2782
    {10115, "Invalid request"},                                                         // 0x2783
    {10116, "No such field"},                                                           // 0x2784
    {10117, "Field type cannot be indexed"},                                            // 0x2785
    {10118, "Database name is invalid"},                                                // 0x2786
    {10119, "Invalid table rename request"},                                            // 0x2787
    {10120, "Cannot perform this operation on a connected database"},                   // 0x2788
    {10121, "Cannot perform this operation without exclusive database access"},         // 0x2789
    {10122, "Cannot perform this operation while a transaction is active"},             // 0x278A
    {10123, "The requested object cannot be edited"},                                   // 0x278B
    {10124, "The requested object cannot be deleted"},                                  // 0x278C
    {10125, "The generator name is invalid"},                                           // 0x278D
    {10241, "Lock or transaction error"},                                               // 0x2801
    {10242, "Lock or transaction error"},                                               // 0x2802
    {10243, "Lock or transaction error"},                                               // 0x2803
    {10244, "Lock or transaction error"},                                               // 0x2804
    {10245, "Lock or transaction error"},                                               // 0x2805
    {10246, "Lock or transaction error"},                                               // 0x2806
    {10247, "Lock or transaction error"},                                               // 0x2807
    {10248, "This operation cannot be performed without a prior lock"},                 // 0x2808
    {10249, "The requested lock could not be obtained. The request timed out"},         // 0x2809
    {10250, "Lock or transaction error"},                                               // 0x280A
    {10251, "Lock or transaction error"},                                               // 0x280B
    {10252, "Lock or transaction error"},                                               // 0x280C
    {10253, "Lock or transaction error"},                                               // 0x280D
    {10254, "Lock or transaction error"},                                               // 0x280E
    {10255, "Lock or transaction error"},                                               // 0x280F
    {10256, "Transaction already active"},                                              // 0x2810
    {10257, "There are no active transactions"},                                        // 0x2811
    {10258, "Lock or transaction error"},                                               // 0x2812
    {10259, "Lock or transaction error"},                                               // 0x2813
    {10260, "Lock or transaction error"},                                               // 0x2814
    {10263, "Lock or transaction error"},                                               // 0x2817
    {10497, "Access denied or read-only"},                                              // 0x2901
    {10498, "Access denied or read-only"},                                              // 0x2902
    {10499, "Access denied or read-only"},                                              // 0x2903
    {10500, "Access denied or read-only"},                                              // 0x2904
    {10501, "Database is read-only"},                                                   // 0x2905
    {10502, "Access denied or read-only"},                                              // 0x2906
    {10503, "Access denied or read-only"},                                              // 0x2907
    {10504, "Access denied or read-only"},                                              // 0x2908
    {10624, "You do not have the privilege/s required to perform this function"},       // 0x2980
    {10753, "Field is not a blob"},                                                     // 0x2A01
    {10754, "Operation not supported"},                                                 // 0x2A02
    {10755, "Operation not supported"},                                                 // 0x2A03
    {10756, "Operation not supported"},                                                 // 0x2A04
    {10757, "Operation not supported"},                                                 // 0x2A05
    {10758, "Operation not supported"},                                                 // 0x2A06
    {10759, "Operation not supported"},                                                 // 0x2A07
    {10760, "Operation not supported"},                                                 // 0x2A08
    {10761, "Operation not supported"},                                                 // 0x2A09
    {10762, "Operation not supported"},                                                 // 0x2A0A
    {10763, "Operation not supported"},                                                 // 0x2A0B
    {10764, "Operation not supported"},                                                 // 0x2A0C
    {10765, "Operation not supported"},                                                 // 0x2A0D
    {10766, "The requested operation cannot be performed on this table type"},          // 0x2A0E
    {10767, "Operation not supported"},                                                 // 0x2A0F
    {10768, "Operation not supported"},                                                 // 0x2A10
    {10769, "Operation not supported"},                                                 // 0x2A11
    {10770, "Operation not supported"},                                                 // 0x2A12
    {10771, "Operation not supported"},                                                 // 0x2A13
    {10772, "Operation not supported"},                                                 // 0x2A14
    {10880, "The requested operation cannot be performed on an in-memory database"},    // 0x2A80
    {11009, "Operating-system file error"},                                             // 0x2B01
    {11010, "No such file or directory"},                                               // 0x2B02
    {11011, "Operating-system file error"},                                             // 0x2B03
    {11012, "Operating-system file error"},                                             // 0x2B04
    {11013, "Operating-system file error"},                                             // 0x2B05
    {11014, "Operating-system file error"},                                             // 0x2B06
    {11015, "Operating-system file error"},                                             // 0x2B07
    {11016, "Operating-system file error"},                                             // 0x2B08
    {11017, "Operating-system file error"},                                             // 0x2B09
    {11018, "Operating-system file error"},                                             // 0x2B0A
    {11019, "Operating-system file error"},                                             // 0x2B0B
    {11020, "Operating-system file error"},                                             // 0x2B0C
    {11021, "Operating-system file error"},                                             // 0x2B0D
    {11023, "Operating-system file error"},                                             // 0x2B0F
    {11024, "Operating-system file error"},                                             // 0x2B10
    {11025, "Operating-system file error"},                                             // 0x2B11
    {11026, "Operating-system file error"},                                             // 0x2B12
    {11027, "Operating-system file error"},                                             // 0x2B13
    {11028, "Operating-system file error"},                                             // 0x2B14
    {11029, "Operating-system file error"},                                             // 0x2B15
    {11030, "Operating-system file error"},                                             // 0x2B16
    {11041, "Operating-system file error"},                                             // 0x2B21
    {11042, "Operating-system file error"},                                             // 0x2B22
    {11043, "Operating-system file error"},                                             // 0x2B23
    {11047, "Operating-system file error"},                                             // 0x2B27
    {11058, "Operating-system file error"},                                             // 0x2B32
    {11059, "Operating-system file error"},                                             // 0x2B33
    {11060, "Operating-system file error"},                                             // 0x2B34
    {11061, "Operating-system file error"},                                             // 0x2B35
    {11108, "Operating-system file error"},                                             // 0x2B64
    {11109, "Operating-system file error"},                                             // 0x2B65
    {11110, "Operating-system file error"},                                             // 0x2B66
    {11111, "Operating-system file error"},                                             // 0x2B67
    {11112, "Operating-system file error"},                                             // 0x2B68
    {11113, "Operating-system file error"},                                             // 0x2B69
    {11114, "Operating-system file error"},                                             // 0x2B6A
    {11265, "Network error"},                                                           // 0x2C01
    {11266, "Network error"},                                                           // 0x2C02
    {11267, "Network error"},                                                           // 0x2C03
    {11268, "Network error"},                                                           // 0x2C04
    {11269, "Network error"},                                                           // 0x2C05
    {11270, "Network error"},                                                           // 0x2C06
    {11271, "Network error"},                                                           // 0x2C07
    {11272, "Network error"},                                                           // 0x2C08
    {11273, "Network error"},                                                           // 0x2C09
    {11274, "Network error"},                                                           // 0x2C0A
    {11275, "Network error"},                                                           // 0x2C0B
    {11276, "Network error"},                                                           // 0x2C0C
    {11277, "Network error"},                                                           // 0x2C0D
    {11278, "Network error"},                                                           // 0x2C0E
    {12033, "Version mismatch"},                                                        // 0x2F01
    {12034, "Version mismatch"},                                                        // 0x2F02
    {12035, "Version mismatch"},                                                        // 0x2F03
    {12036, "Version mismatch"},                                                        // 0x2F04
    {12037, "Version mismatch"},                                                        // 0x2F05
    {12038, "Version mismatch"},                                                        // 0x2F06
    {12039, "Version mismatch"},                                                        // 0x2F07
    {12040, "Version mismatch"},                                                        // 0x2F08
    {12041, "Higher database level required"},                                          // 0x2F09
    {13057, "Miscellaneous error"},                                                     // 0x3301
    {13058, "Miscellaneous error"},                                                     // 0x3302
    {13059, "Miscellaneous error"},                                                     // 0x3303
    {13060, "Table already exsits"},                                                    // 0x3304
    {13061, "Miscellaneous error"},                                                     // 0x3305
    {13062, "Miscellaneous error"},                                                     // 0x3306
    {9645, "SQL Error"},                                                                // 0x25AD
    {9650, "Single row result set returned multiple rows"},                             // 0x25B2
    {9656, "Subquery result set returned multiple columns"},                            // 0x25B8
};

}  // namespace qel
