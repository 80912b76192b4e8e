// Tests of the RSA operations: round trips at several key sizes (with p above
// and below q), the exact block layouts, the old layouts accepted when
// reading, and the failure codes for malformed blocks and broken keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "crypto/mpi.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "support/mpi_values.h"

namespace {

// Known keys are loaded from hexadecimal text, and the RSA calls are checked against plain modular
// exponentiation with the same keys. That second path lets a test look inside a block the library
// built, or hand the library a malformed block it would not build itself. Numbers are arrays of
// 16-bit units, least significant first, while blocks are big-endian bytes, and two helpers
// convert between them. The number routines share a global working precision, so a key must be
// loaded, which sets the precision to its modulus, before its numbers are used.
struct key_case {
  const char *n, *e, *d, *p, *q, *u;
};

// Keys made independently; the second and fourth have p > q, the last has a
// 127-bit p.
const key_case kKeys[] = {
    {"D04C99F893A84005946EDF2A8A96072672BE88AE204DB11999F3E662936C441A3605DAE6C03E2846CA5CF4D6B333D"
     "0E001F0EB2906234ED8B2B4DBE5191E0F85",
     "11",
     "4FA4D175A1DE72D4F4FD3735E9B1D58EB366F80657A53C2F6F91F634BFE5A190DC8221367EC31A8FB974001A43CFC"
     "0849068BDDAF46CAE352EEA75E1AB4955FF",
     "E29DB6D595E65B95EE386653AD2587864E87146AB704FB6BF96825C13A4B382B",
     "EB4EE0E519E35FD680F52BC82D516588D74434F7CFDAB33065FB3310BC61CF0F",
     "96A50DC48E17CF674EF5CFF0B5A52CD897C88B79C61227900DFADBE869D6FA84"},
    {"BE150552725276BDA672E90BD9FD9F594B7B11FFC45738DCA9EB267CDF0897B99F5D720958A0E32D3D5D444148270"
     "87CFF0CDF645639A308DA7FB536CBEA47DEB561419945A51D38D7B201D4C4223C96CC5DFDCCF3CD0D2262742FA5FD"
     "7C059711291EA5751C40118B460FE0AF37FC3FCD02D833148F35023CFEA138D24B3393",
     "11",
     "D0B7B587B4BEF0D03E4BFADFD643A9F39E2CC87836F65C8DE7C0F30B9F90F6E9F03E732D66564EC84361640B725D0"
     "E570E04186E2C7B85D786823064535B9A33E743F9830061F019542A05879576C23296D659BD2963AB2FBC982AD928"
     "14206C434BEC52707044A52A1039D5B0CB61098DD32BE285E5F8569DA7E2F5E7FC9B5",
     "E69CCBF51219B9280BC3E9501CC84A5AEA62F75B2D3695ABEC83AA0CB477B7B8E2E5BCCD038E1949BC56671A37D44"
     "1A5AE7C0D206926F85A531D1103F6D17E6D",
     "D301FB8CE57B571E4CFEAEE92CF25CCDCF77D02580E4D6FD459CCC4A5FF1F97B958BF3C438DEC3B1640E98ACFF85E"
     "FF16B1430D2160915EB5128AAA7315839FF",
     "399A9B2773CD665B3EB6D2DA75B87EC5F4DF5502E54387C76F41EFC18CECCA2C5B13F1293CB08C9DAEF55B6B33ED3"
     "A296ED2FF1C0CA5A72F41FF3903B88B9034"},
    {"AB65BE8F674329CD36BFB5EA3CB06541D3C5F5EF2A48879405460588A5B4C2B56299F6EB890D772FC78AD87404CB8"
     "4FC2D6E30136A05F66CE5D643693B6DEE3FF3404892072B5FF8D9C4B192227631DB8B8E4E316174957C283B155CA2"
     "B9D6131021E9E56093334F874269FD3447A2D0718EA1454CC7158D2A0354632FCE32B7CD38AEA2800904D301D4EBB"
     "4B17F1F90438C5B10ED32E817ECE686C24BCC9E1B83C1BC3D410F18BCFDA2A65E91B4553B226FE091D3053CBDC3E0"
     "9DE5C0E9A423A4BC83EF2DB437C5DE8B5B0F6E4E14D0C7411E3DBEFD42C3B8F31017A3CAD8EF028978762D494BF47"
     "0B9407A1E6DBE1A8C7D41F844F42027D6488FAC5B060E17",
     "11",
     "A150B359CA9990C1247832BE573C9B893FC95FF027CBCAE5AA9C41718CE65CE6F363BB38088524E1ACBEE9D69B19E"
     "692FD94E1F4278D242A41BA99CC742B3A968A96DAE3CA832D26729B017A7AC9985628FE67B6015EAACF34EC50572F"
     "BDF6A887A772B9C44E4E68F7C60966C7CAF39701772E5F5751F62A81E504211DEF3EC99049063B697DA325656B27E"
     "15B922F8E4CE72203245FC93900739E6B68160C9E3236ED59B28559A6D0DFEDA94DFB08E8032C055652F757ABD3DF"
     "8324881299FA280CAB7D514FC19DB45E9761B33203C6E80E4E07EE39EDE7FB0727591E5D5B2BCC4AA630EACE8B9FD"
     "1545F06C6539A319217C36D7017DAB365CEEE18A7B41A1",
     "C3A338E3B2F2AF4EBA55A676D637F2C360A23C9B28C86037ACA31D41D4E725F39A3345772F6718D6416E59C3F0B77"
     "3400B78581853888E774A803B2A93D84A7498D254C1B7B158F959CD3C69F881A9A93607281A9A3616C163988C52CD"
     "290B319F84E19DBB0F5EC8991734216353B642AD30C68EF7229B92DFBCFB9279614F3F",
     "E047DF1FAD00D82C8BBD6ADE69FBDA45B1348A526DC4C213AFC8912E584E0ABFD4341A96C3FA50A57E466016BE222"
     "8849398C2CDC755E11FE842E7645C7D9615415CB8F84F9E2114F5199DCDA76747243AAAC33AB7A99F3BDAA2E9F626"
     "5E9CDED9F5464478BE78D2093867618861340334133BC506B82C365A5FB71FAF756329",
     "B934AEC3A5C33FBE6673B064BE8915122921B0196FE9931A9BBC8B7B0F95B17310C3E5C85CAFA369C6B0BFF98AF1F"
     "D1843006E8D2617E254C4FB53E3D8FC6AE820D87E4A8D67CE4A8660D9ACD652A2B3C9C1E70CEF81334769A20D4832"
     "D3E76491B47472636FBFEAB9C4B6F06DC46B10677C2A51222199C571EDE31E339F0ED3"},
    {"BFF5A91D777BB0555F9B044FDE50893313252A8F5BACC918C2114006483DEEF0127E33CF3B61BAA1659C996CAF7CF"
     "10EC7C67ED4A90B15676DDC2E1B8FA70B01AB7BB9909D6734889BB0F4D4BDE7BA372C5B9B50B3BEE9F1C3BEA88577"
     "EF47AFDCB198CE738A7A6F1AB1EAFE18182D8E5210B1BD13E2951B927D69E2B87C96BEC84B39D4AFB324718BA0405"
     "937A4F928F88F5BE0A1A82EB6AE237FF0ED67673BDFC02716FE86A6A276C25D623C05151C53C73FCB58EADE251DFE"
     "500DB1E96FFC26030B040F5C81EBCF106FB2585F5274E22E232AFEF544C5BA1FF192C7EEE0A416EAF23270CAF7B10"
     "FA74695C1276E7934C2C26EDC2DA3F3FA540367BEB5FFB9035AFD0ED0557746D69D25F9D11584087AED512D6CBA73"
     "05A4EF24E128C610327786A5CF525BEF240A5A0D7084AA4BD696E5035E3A951C48D4BC9E4B636B410141A8E497E12"
     "36392E414C6ABDAC251A777661C00EA3845B0B623EDB11E40FD457747ED4CB856C6AAF0C63D2BD8DA885051659FB0"
     "4EFC0C5DE4A6BE51FA832AE6355231A3EA14C1B1EADB4288F1FCD302ED78877F7ABC8CFF89655132FC45DC380BEF6"
     "DF574AAEC230DAD6CBDFA64CD034BD8ACF87A84A1D908BFEAB92FC42F9DC5CB652DF203290EA7DC0EFA11ABF055EB"
     "C382F99C02B7CC34C2A1B7C9A7BD320A393E53DAA3DE80F9163E78B5DE314460029FAEF8908547688664BBA103637"
     "7",
     "11",
     "4965755E1718B45CE0CA5478E40FBBFCF0BB6318B21C6B01EFD96B4DB235CC4CBBC6D793001DD66AE3163AA98E647"
     "A496A8099E7E64800A78BE33ECE4D83A2537645E511A59866E8F03C216066BA7BE7EB5033DB178CC2DC707D9AC99E"
     "CC6E3BB643E79A3B3C7A1B6C16D9D99FCD025C1051AD5EE1F4C08A8AD5996D4689FD671058FF8606F1AC0D4BF9820"
     "3FEB004EA04AF48C6D465F3BE51A42963A610F2C411C9785B9D8DD64D2D686EFFE9C5B53F8971D4A092F063FF220E"
     "69E71E60C8EF77F21ACCD8B26DE9389557E24EF7452CB0D567CCACC730E23093BE3FA6CC46D5540E89C7FDF340968"
     "5FC31939CAD31C4EE86B3C0F9D53728946B6AB6B9DC2D115D97533A3C72FAFBBA746D9049186D33380DA06AC76F78"
     "3E9550BC78207F2F77C70A2B6FA9560093C6684F6596D7EF2B64599FD9733A6767EB02B75A9FFE5AB461775231E73"
     "D6EC38F31020A6A6F3E35CDAD63661E5BCAEC2B81106BF53B11C9CACA9232BD7E3E0EA9FF1EBC6197D7C368EADD14"
     "9D25F40117DB01BCD112A22F08E1739182D18C4D923E6F62E2980D50CC823D1C05F5E5FC9C2EDCC8215F686EE9A82"
     "70FDA1934F80C8C862EFA8E5BBB8AF201A28DB7F386D3886607E5F414CA2EEBD4C6DCF791D3442F6764882860D39E"
     "DD01CACF33426D01506F59248DC833D180CF7EFAA4EB745E26429478CA863273AF7108A13AA8BC9880A01822CB5F0"
     "9",
     "FF65377F3B7054323DD96168D8595BDB0AAF9DC5B8505A53695728DA433D129B812DE7A0A09111337AEC113F48182"
     "CD876E6313ABCFBF057B36E54DA3E568233CBA4EBE2CE62260AADCB923D3C966C9653501FE8C9E02AB2EE2324980F"
     "323D42E4A862E35F7476DE76A8413577ECAED61CFA9E853D78522A2611B5309AB8E3E7FB72F085A707BDE837B77C8"
     "52A120ADE30EB608448AB9089415194A6B5E80EF7FBE2A2164789166F95711150AD03EEDF424F0BB53CD230CB2E24"
     "BB316632E50DCA671CE933A13CE7A56E8E30C0B22FF65CBDDAE08EDA81174D90DACED3D016C49D345ED6CC08C7DC6"
     "8A1D996C28566635E6A357D2C9758ACB66FCF6A350CDD7F",
     "C069FF94CF69A65AD87F9252AFB75958B64172506FBCB6D379FFE7B906B2817163EF6045BBD63EE439BFA2B16349A"
     "D78F2281C60EDC5589293472ED2E5190CA6ED420E0B2C2091FEE72B7DDD3908F3981DDA5A96E4A31BF6914CC5888D"
     "AF5668F6665AD0F321FC43A9D1843112EA917B2204BEF527BE00F5CEF5C98250AD3C5BD3E061A1B1D54612836CCA1"
     "4D9BF91A02F874C145D8DDE08FE5E18A83DDA6D590F68B47AA3F399EFA62F4B41343B50AFB1D59CFC8FF8B90FB15D"
     "D5E948C427E1A80F2F77B78BA9D71505374C3BA3D6D3A0C3A36916A226841ED58FFFD15124AAD2EF0F936B61E9EA5"
     "F24058506336BE6E6B9E01B39FD4BE885B27C74C2316609",
     "857B787F14808BDD1DE0453AE41DE3FAACB950453BA83C215AA7478F4C75FC6E65DADECDBA5260EC71C67D17A62DC"
     "3979073C852AD302C54EC437BF0B5875264D52971FBD7BFE39D2A3D86E87726641EF6BDB8A1E3924549899D895F99"
     "47967E37A79CCA3C6AE4FC747054D48F52BC48F4BED2216D8BC37D3A019D67CAD90D2EEC838D84F9C9BAA64F94BC8"
     "3A1E586A61E994CF775ADFE1F85979A36BF2614CFCEC39BF0F46BD742B58477136D9FFD3232688EB1FDC2227AFDDE"
     "32E37DAD573896EE6F00F7F8A479405B8651A3D89451A664B4B2CD05118EE72440ACA15BA70224AC8AA65578F73A9"
     "BE0EDC387752326324BB61E8E904D9123521BF173B11B58"},
    {"D1A46B616F7320546AB7276222B1F74364829E50DFD1F678836A5F8D9DA6574E9790EB26D9D694D69288F4B93BF1F"
     "C764570A169818105D69DF23BCBD1737049",
     "11",
     "127F72E2F33EDD34A0011A10303CE11C5D9CECAE12DB7DC6AA8F216C2946520464D28F5D95370C70BC29EC98E6B5C"
     "E9E3C7C97CBB1E8355537E0B6FF7A7D1029",
     "6D79DF4D58A250E07F8783D53A2D0585",
     "1EA3ACE9C0A1A65024BBEE4C3C9DEB5C7763E925794115D2E3E0325F45A902C1F2A72B46CF341ADDAFA77F351D5BD"
     "08F5",
     "76ECE67EE675ECCDB1B0302409E627C521BC0EB5563A88EA99B74E93ED82C738B4086AEECE296448EE0F4E6B2DFA8"
     "075"},
};

// A test key: the record and shorthands for its integers.
struct key {
  // The pointers are set from rec when a key is constructed. A copied key would keep the pointer
  // values of the original, so the helpers take keys by reference.
  rsa_key rec;
  unit *n = rec.n, *e = rec.e, *d = rec.d, *p = rec.p, *q = rec.q, *u = rec.u;
  int k = 0;  // modulus bytes
};

// Sets r (MAX_UNIT_PRECISION units) from hexadecimal text.
void key_hex(unit *r, const char *hex) {
  num x;
  from_hex(x, hex);
  // Copies the full width, not just the digits given, so no units of an earlier value stay behind
  // in r.
  std::memcpy(r, x.u, sizeof(unit) * MAX_UNIT_PRECISION);
}

// Fills K from the text and leaves the global precision at the size of this modulus. The assertion
// at the end returns only from this function, so a caller goes on after a failure here.
void load_key(key &K, const key_case &c) {
  key_hex(K.n, c.n);
  key_hex(K.e, c.e);
  key_hex(K.d, c.d);
  key_hex(K.p, c.p);
  key_hex(K.q, c.q);
  key_hex(K.u, c.u);
  // The bits of n must be counted at full precision, since the setting left by a smaller key could
  // cut off the top of a larger modulus.
  mpi_set_precision(MAX_UNIT_PRECISION);
  // Both sizes round up: 512 bits give (512 + 15) / 16 = 32 units and (512 + 7) / 8 = 64 bytes,
  // while 513 bits would give 33 and 65.
  mpi_set_precision((mpi_bits(K.n) + 15) / 16);
  K.k = (mpi_bits(K.n) + 7) / 8;
  ASSERT_EQ(rsa_key_prepare(K.rec), 0);
}

// The big-endian k-byte block of x.
std::vector<uint8_t> block_of(const unit *x, int k) {
  std::vector<uint8_t> b(static_cast<size_t>(k));
  for (int i = 0; i < k; i++) {
    // pos counts bytes from the least significant end. With k = 64, the first byte has pos 63,
    // which is the high half of unit 31; the last has pos 0, the low half of unit 0.
    int pos = k - 1 - i;
    b[size_t(i)] = uint8_t(x[pos / 2] >> (8 * (pos % 2)));
  }
  return b;
}

// The inverse of block_of. The bytes are ORed into place, so r has to be cleared first, and the
// working precision must already cover the block.
void to_num(unit *r, const std::vector<uint8_t> &b) {
  mpi_set(r, 0);
  int k = int(b.size());
  for (int i = 0; i < k; i++) {
    int pos = k - 1 - i;
    r[pos / 2] = unit(r[pos / 2] | unit(b[size_t(i)]) << (8 * (pos % 2)));
  }
}

class Rsa : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_random_for_tests();
    mpi_set_precision(MAX_UNIT_PRECISION);
  }
  // load_key lowers the global precision, so it is put back here even when an assertion ended the
  // test early.
  void TearDown() override { mpi_set_precision(MAX_UNIT_PRECISION); }

  // The block behind a signature, raised with the public exponent.
  std::vector<uint8_t> open_signature(key &K, const unit *sig) {
    num x;
    EXPECT_EQ(mpi_mod_power(x, sig, K.e, K.n), 0);
    return block_of(x, K.k);
  }
  // Signs an arbitrary block with the plain secret exponent.
  void raw_sign(key &K, unit *sig, const std::vector<uint8_t> &b) {
    // No padding is added or checked, so malformed blocks can be signed too. The number must be
    // below n, which a leading zero byte ensures for a k-byte block.
    num x;
    to_num(x, b);
    ASSERT_EQ(mpi_mod_power(sig, x, K.d, K.n), 0);
  }
  // The counterpart of raw_sign for the public exponent: rsa_private_decrypt then meets exactly
  // the block given here.
  void raw_encrypt(key &K, unit *c, const std::vector<uint8_t> &b) {
    num x;
    to_num(x, b);
    ASSERT_EQ(mpi_mod_power(c, x, K.e, K.n), 0);
  }
};

TEST_F(Rsa, RoundTripsAtSeveralSizes) {
  // The fifth key is left out because its short p makes signing refuse it; kDamages covers that
  // case.
  for (int i = 0; i < 4; i++) {
    key K;
    load_key(K, kKeys[i]);
    // K.k - 21 is the longest data that fits: two leading bytes, the separator and the 18-byte
    // prefix take 21, leaving 43 bytes of a 64-byte block.
    for (int len : {0, 1, 16, K.k - 21}) {
      std::vector<uint8_t> data(static_cast<size_t>(len));
      for (int j = 0; j < len; j++) {
        data[size_t(j)] = uint8_t(j * 7 + i);
      }
      num sig;
      ASSERT_EQ(rsa_private_encrypt(sig, data.data(), len, K.rec), 0)
          << "key " << i << " len " << len;
      std::vector<uint8_t> out(static_cast<size_t>(K.k));
      ASSERT_EQ(rsa_public_decrypt(out.data(), sig, K.rec), len);
      if (len > 0) {  // an empty vector's data() may be null
        EXPECT_EQ(0, std::memcmp(out.data(), data.data(), size_t(len)));
      }
    }
    // Encryption needs only 4 bytes besides the data: 00, 02, one padding byte and the separator.
    // A 64-byte block therefore holds up to 60.
    for (int len : {1, 16, 24, K.k - 4}) {
      std::vector<uint8_t> data(static_cast<size_t>(len));
      for (int j = 0; j < len; j++) {
        data[size_t(j)] = uint8_t(j * 13 + i + 1);
      }
      // The zero follows directly on the zero separator, so a reader that skipped a run of zeros
      // would return too few bytes. With length 1 the data is nothing but this zero.
      data[0] = 0;  // a leading zero byte of data must survive
      num c;
      ASSERT_EQ(rsa_public_encrypt(c, data.data(), len, K.rec), 0);
      std::vector<uint8_t> out(static_cast<size_t>(K.k));
      ASSERT_EQ(rsa_private_decrypt(out.data(), c, K.rec), len) << "key " << i << " len " << len;
      EXPECT_EQ(0, std::memcmp(out.data(), data.data(), size_t(len)));
    }
  }
}

TEST_F(Rsa, EncryptionBlockLayoutAndLimit) {
  key K;
  load_key(K, kKeys[1]);
  std::vector<uint8_t> data(static_cast<size_t>(K.k - 4), 0x5A);
  num c, x;
  ASSERT_EQ(rsa_public_encrypt(c, data.data(), K.k - 4, K.rec), 0);
  // Opened with the plain exponent, so that the padding itself can be inspected.
  ASSERT_EQ(mpi_mod_power(x, c, K.d, K.n), 0);
  std::vector<uint8_t> b = block_of(x, K.k);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0x02);
  EXPECT_NE(b[2], 0x00) << "exactly one non-zero padding byte";
  EXPECT_EQ(b[3], 0x00);
  EXPECT_EQ(0, std::memcmp(b.data() + 4, data.data(), data.size()));
  // Short data: all padding bytes non-zero, separator right before the data.
  ASSERT_EQ(rsa_public_encrypt(c, data.data(), 5, K.rec), 0);
  ASSERT_EQ(mpi_mod_power(x, c, K.d, K.n), 0);
  b = block_of(x, K.k);
  // With 5 bytes of data the separator sits at k - 6. For k = 128 that is index 122, and the
  // padding fills 2 to 121. A zero among the padding would be read as the separator and lengthen
  // the data.
  for (int i = 2; i < K.k - 6; i++) {
    EXPECT_NE(b[size_t(i)], 0) << i;
  }
  EXPECT_EQ(b[size_t(K.k - 6)], 0);
  data.push_back(1);
  // k - 3 bytes would leave room for 00, 02 and the separator but for no padding byte, so the call
  // must refuse.
  EXPECT_EQ(rsa_public_encrypt(c, data.data(), K.k - 3, K.rec), -4);
}

TEST_F(Rsa, SignatureBlockLayoutAndLimit) {
  key K;
  load_key(K, kKeys[0]);
  // Filling the block completely puts the separator at index 2 and the prefix at 3 to 20, with the
  // data from 21 to the end.
  std::vector<uint8_t> data(static_cast<size_t>(K.k - 21), 0x33);
  num sig;
  ASSERT_EQ(rsa_private_encrypt(sig, data.data(), K.k - 21, K.rec), 0);
  std::vector<uint8_t> b = open_signature(K, sig);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ(b[2], 0x00) << "no 0xFF padding at the limit";
  EXPECT_EQ(0, std::memcmp(b.data() + 3, RSA_MD5_PREFIX, 18));
  ASSERT_EQ(rsa_private_encrypt(sig, data.data(), 16, K.rec), 0);
  b = open_signature(K, sig);
  // 16 bytes of data, the 18-byte prefix and the separator take 35 bytes, so the separator is at k
  // - 35. For k = 64 that is index 29, with 0xFF from 2 to 28.
  for (int i = 2; i < K.k - 35; i++) {
    EXPECT_EQ(b[size_t(i)], 0xFF) << i;
  }
  EXPECT_EQ(b[size_t(K.k - 35)], 0x00);
  data.push_back(0);
  // One byte over the limit: 21 + 44 = 65 bytes do not fit a 64-byte block.
  EXPECT_EQ(rsa_private_encrypt(sig, data.data(), K.k - 20, K.rec), -4);
}

// Ways to damage a loaded key record, and what the secret operations make
// of them: nothing is ever released, and nothing is printed here (the
// callers print the key-fault messages).
enum class damage { modulus, short_prime, prime, d_before_prepare, dp, dq, u, no_secret };

// One row of the damage table: key is an index into kKeys, and a decrypt_rc of 0 means that
// decryption must still succeed and return the data.
struct damage_case {
  const char *name;
  int key;
  damage what;
  int sign_rc;     // rsa_private_encrypt
  int decrypt_rc;  // rsa_private_decrypt
};

// Signing and decryption can answer the same damage differently, hence two codes in a row. The
// 127-bit p stands out: signing refuses the key, but decryption still works with it.
const damage_case kDamages[] = {
    {"n changed", 0, damage::modulus, RSA_INCONSISTENT_KEY, RSA_CHECK_FAILED},
    {"127-bit p", 4, damage::short_prime, RSA_INCONSISTENT_KEY, 0},
    {"p changed", 1, damage::prime, RSA_INCONSISTENT_KEY, RSA_CHECK_FAILED},
    {"d changed before the CRT exponents", 1, damage::d_before_prepare, RSA_CHECK_FAILED,
     RSA_CHECK_FAILED},
    {"dp changed", 0, damage::dp, RSA_CHECK_FAILED, RSA_CHECK_FAILED},
    {"dq changed", 2, damage::dq, RSA_CHECK_FAILED, RSA_CHECK_FAILED},
    {"u changed", 1, damage::u, RSA_CHECK_FAILED, RSA_CHECK_FAILED},
    {"no secret part", 0, damage::no_secret, RSA_INCONSISTENT_KEY, RSA_INCONSISTENT_KEY},
};

// Works on a key that load_key has already prepared. Except for d_before_prepare, nothing is
// prepared again, so the other values in the record no longer agree with the changed one.
void apply_damage(key &K, damage what) {
  switch (what) {
    case damage::modulus:
      K.n[3] ^= 0x10;
      break;
    case damage::short_prime:
      break;  // key 4 has a 127-bit p as it is
    case damage::prime:
      // Changed after preparation, so the values derived from the old p stay in the record.
      K.p[1] ^= 0x0100;
      break;
    case damage::d_before_prepare:
      K.d[2] ^= 0x04;
      // Preparing again derives the CRT exponents from the altered d. They then agree with it, and
      // preparation reports no error, so the fault shows only when the key is used.
      ASSERT_EQ(rsa_key_prepare(K.rec), 0);
      break;
    case damage::dp:
      K.rec.dp[0] ^= 0x02;
      break;
    case damage::dq:
      K.rec.dq[4] ^= 0x80;
      break;
    case damage::u:
      K.u[0] ^= 0x01;
      break;
    case damage::no_secret:
      rsa_key_wipe_secret(K.rec);
      break;
  }
}

TEST_F(Rsa, DamagedKeysReleaseNothing) {
  for (const auto &c : kDamages) {
    key K;
    load_key(K, kKeys[c.key]);
    // A block encrypted to the undamaged key.
    const uint8_t data[19] = {1, 0xAA, 0x55, 7};
    num ct;
    // Encrypted before the damage is done, since changing n would also change what the public
    // operation computes.
    ASSERT_EQ(rsa_public_encrypt(ct, data, sizeof data, K.rec), 0);
    apply_damage(K, c.what);

    uint8_t digest[16] = {1, 2, 3};
    num sig;
    // A non-zero start makes the zero test below meaningful: it passes only if the failing call
    // clears the output itself.
    sig[0] = 0x1234;
    // The capture spans both secret operations and is read before the continue below, so every
    // pass ends its capture before the next one starts.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(rsa_private_encrypt(sig, digest, 16, K.rec), c.sign_rc) << c.name;
    EXPECT_TRUE(mpi_test_zero(sig)) << c.name << ": no signature is handed out";

    // The fill value marks untouched bytes. After a failed decryption the whole buffer must still
    // hold it, which shows that not even part of a result was written.
    std::vector<uint8_t> out(static_cast<size_t>(K.k), 0xCC);
    const int rc = rsa_private_decrypt(out.data(), ct, K.rec);
    EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");
    if (c.decrypt_rc == 0) {
      // This is the row with the 127-bit p, where all 19 bytes must come back.
      EXPECT_EQ(rc, int(sizeof data)) << c.name;
      continue;
    }
    EXPECT_EQ(rc, c.decrypt_rc) << c.name;
    EXPECT_EQ(out, std::vector<uint8_t>(static_cast<size_t>(K.k), 0xCC)) << c.name;
  }
}

TEST_F(Rsa, FailureMessagesAreTheCallersToPrint) {
  EXPECT_STREQ(rsa_failure_message(RSA_INCONSISTENT_KEY),
               "\n\aMathematically inconsistent key. Private key files modified?\n");
  EXPECT_STREQ(rsa_failure_message(RSA_CHECK_FAILED),
               "\n\aDecryption check failed. Private key files modified?\n");
  // Success and the other failure codes have no text, so a caller has to test the result for null
  // before printing it.
  for (int rc : {0, RSA_FAILED, RSA_TOO_LONG, RSA_BAD_PREFIX, RSA_BAD_BLOCK}) {
    EXPECT_EQ(rsa_failure_message(rc), nullptr) << rc;
  }
}

TEST_F(Rsa, BlindedDecryptionGivesTheSameDataEveryTime) {
  for (int i : {0, 3}) {
    key K;
    load_key(K, kKeys[i]);
    const std::vector<uint8_t> data = {1, 0x10, 0x20, 0x00, 0x30, 0xFF, 0x42};
    num ct;
    ASSERT_EQ(rsa_public_encrypt(ct, data.data(), int(data.size()), K.rec), 0);
    // An input at or above n is taken mod n (a working precision above n's
    // size leaves room for it).
    mpi_set_precision(working_precision + 1);
    num ct_plus_n;
    mpi_copy(ct_plus_n, ct);
    mpi_add(ct_plus_n, K.n, 0);
    for (int round = 0; round < 40; round++) {
      // The read position in the random state serves as a witness: if it has not moved after the
      // call, no new random bytes were taken for blinding.
      const unsigned pos_before = rand_state.get_pos;
      std::vector<uint8_t> out(static_cast<size_t>(K.k));
      // With key 0, rounds 9, 19, 29 and 39 pass ct + n instead of ct. Both are the same value mod
      // n, so the same data must come out.
      const unit *input = round % 10 == 9 && i == 0 ? static_cast<unit *>(ct_plus_n) : ct;
      ASSERT_EQ(rsa_private_decrypt(out.data(), input, K.rec), int(data.size()))
          << "key " << i << " round " << round;
      out.resize(data.size());
      EXPECT_EQ(out, data);
      EXPECT_NE(rand_state.get_pos, pos_before) << "a fresh blinding value each time";
    }
  }
}

// Signing is blinded too: a fresh blinding value each time, the same
// signature every time, and it opens to the block.
TEST_F(Rsa, BlindedSigningGivesTheSameSignatureEveryTime) {
  for (int i : {0, 3}) {
    key K;
    load_key(K, kKeys[i]);
    const std::vector<uint8_t> digest(16, 0x5A);
    num first;
    ASSERT_EQ(rsa_private_encrypt(first, digest.data(), 16, K.rec), 0);
    const std::vector<uint8_t> b = open_signature(K, first);
    // The digest is the last part of the block, so its 16 bytes are compared from the end.
    EXPECT_EQ(0, std::memcmp(b.data() + b.size() - 16, digest.data(), 16));
    for (int round = 0; round < 10; round++) {
      const unsigned pos_before = rand_state.get_pos;
      num sig;
      ASSERT_EQ(rsa_private_encrypt(sig, digest.data(), 16, K.rec), 0) << round;
      // Signature padding is fixed 0xFF bytes, so equal digests give equal blocks and equal
      // signatures. A difference would mean that the blinding value was not fully removed.
      EXPECT_EQ(mpi_compare(sig, first), 0) << "key " << i << " round " << round;
      EXPECT_NE(rand_state.get_pos, pos_before) << "a fresh blinding value each time";
    }
  }
}

TEST_F(Rsa, InverseAtTheModulusOwnPrecision) {
  // Blinding inverts values mod n with the working precision at n's size,
  // where n's top bit is the sign bit of the inverse's intermediate values.
  for (const auto &c : kKeys) {
    key K;
    load_key(K, c);
    for (int round = 0; round < 20; round++) {
      num a, x, prod, rem, g;
      for (int j = 0; j < working_precision; j++) {
        // Repeatable test values that vary with unit and round. The product may wrap, which is
        // well defined for unsigned numbers, and only its low 16 bits are kept.
        a[j] = unit(0x9E37u * unsigned(j + 1) * unsigned(round + 3) + unsigned(round));
      }
      // Keeps a below n: the top unit is at most 0x3FFF, while the top unit of each modulus here
      // is at least 0x8000.
      a[working_precision - 1] = unit(a[working_precision - 1] & 0x3FFF);
      mpi_gcd(g, a, K.n);
      // Only a value with no common factor with n has an inverse, so any other is skipped rather
      // than counted as a failure.
      if (mpi_units(g) != 1 || g[0] != 1) {
        continue;
      }
      ASSERT_EQ(mpi_inverse(x, a, K.n), 0);
      EXPECT_LT(mpi_compare(x, K.n), 0);
      // The product of two values below n can take twice the units of n, so a * x needs the
      // doubled precision to be exact before it is reduced.
      const int saved = mpi_set_precision(2 * working_precision);
      mpi_multiply(prod, a, x);
      mpi_remainder(rem, prod, K.n);
      // Restored before the next round, because the loop above and the inverse both depend on the
      // precision of the modulus.
      mpi_set_precision(saved);
      EXPECT_EQ(mpi_units(rem), 1) << round;
      EXPECT_EQ(rem[0], 1) << round;
    }
  }
}

// Builds 00 01, pad bytes of 0xFF, 00, the prefix and the data, which is 21 + pad + data bytes.
// Callers pass pad = k - 21 - data size, so the block is exactly k bytes; any other pad would be
// cut or filled up with 0xEE.
std::vector<uint8_t> sig_block(int k, int pad, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> b{0x00, 0x01};
  b.insert(b.end(), size_t(pad), 0xFF);
  b.push_back(0x00);
  b.insert(b.end(), RSA_MD5_PREFIX, RSA_MD5_PREFIX + 18);
  b.insert(b.end(), data.begin(), data.end());
  b.resize(size_t(k), 0xEE);
  return b;
}

TEST_F(Rsa, PublicDecryptBlockForms) {
  key K;
  load_key(K, kKeys[1]);
  const int k = K.k;
  const std::vector<uint8_t> digest = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 10, 11, 12, 13, 14, 15};
  // For k = 128 this is 91 bytes of 0xFF: 2 + 91 + 1 + 18 + 16 = 128.
  std::vector<uint8_t> good = sig_block(k, k - 21 - 16, digest);
  // The old layout has its padding after the data: 00, 01, the digest at 2 to 17, the separator at
  // 18, then 0xFF up to a final 01. The digest contains a zero of its own, at block index 11,
  // which must not be taken for the separator.
  std::vector<uint8_t> old_layout{0x00, 0x01};
  old_layout.insert(old_layout.end(), digest.begin(), digest.end());
  old_layout.push_back(0x00);
  old_layout.resize(size_t(k - 1), 0xFF);
  old_layout.push_back(0x01);
  std::vector<uint8_t> old_bad_first = old_layout;
  old_bad_first[1] = 0x02;
  std::vector<uint8_t> old_no_zero = old_layout;
  // The zero inside the digest remains at index 11, so the expected failure also shows that it is
  // not accepted as a separator.
  old_no_zero[18] = 0xFF;  // the separator after the digest
  old_no_zero[17] = 0xFF;
  std::vector<uint8_t> old_empty{0x00, 0x01, 0x00};
  old_empty.resize(size_t(k - 1), 0xFF);
  old_empty.push_back(0x01);
  std::vector<uint8_t> bad_prefix = good;
  // The prefix lies just before the 16 digest bytes, so this changes its third byte from the end
  // and leaves the padding and separator intact.
  bad_prefix[size_t(k - 16 - 3)] ^= 1;
  std::vector<uint8_t> type2 = good;
  type2[1] = 0x02;
  std::vector<uint8_t> lead = good;
  lead[0] = 0x01;
  std::vector<uint8_t> no_sep(static_cast<size_t>(k), 0xFF);
  no_sep[0] = 0;
  no_sep[1] = 1;
  std::vector<uint8_t> short_prefix(static_cast<size_t>(k), 0xFF);
  short_prefix[0] = 0;
  short_prefix[1] = 1;
  // Only 9 bytes follow this separator, fewer than the 18 of the prefix, so the block must be
  // rejected as a bad prefix.
  short_prefix[size_t(k - 10)] = 0;
  // The prefix ends exactly at the end of the block. A signature without data is valid and returns
  // 0, not an error.
  std::vector<uint8_t> empty_data = sig_block(k, k - 21, {});
  struct {
    const char *name;
    const std::vector<uint8_t> *block;
    int rc;
    bool digest_out;
  } cases[] = {
      {"standard", &good, 16, true},
      {"old layout", &old_layout, 16, true},
      {"old layout, first byte not 0x01", &old_bad_first, -7, false},
      {"old layout without separator", &old_no_zero, -9, false},
      {"old layout with no data", &old_empty, 0, false},
      {"wrong prefix", &bad_prefix, -7, false},
      {"type 2 block", &type2, -9, false},
      {"non-zero leading byte", &lead, -9, false},
      {"no separator", &no_sep, -9, false},
      {"prefix cut short", &short_prefix, -7, false},
      {"standard, no data", &empty_data, 0, false},
  };
  for (const auto &c : cases) {
    num sig;
    // lead serves only as a marker here, compared by address; its bytes are not signed.
    if (c.block == &lead) {
      // A value above n cannot be signed; use one just below n with a
      // non-zero top byte instead.
      mpi_copy(sig, K.n);
      mpi_decrement(sig);
      num s2;
      // The exponents are odd, so n - 1, which is -1 mod n, maps to itself. The signature
      // therefore opens to n - 1, whose top byte is 0xBE for this key.
      ASSERT_EQ(mpi_mod_power(s2, sig, K.d, K.n), 0);
      mpi_copy(sig, s2);
    } else {
      raw_sign(K, sig, *c.block);
    }
    std::vector<uint8_t> out(static_cast<size_t>(k), 0xCC);
    EXPECT_EQ(rsa_public_decrypt(out.data(), sig, K.rec), c.rc) << c.name;
    if (c.digest_out) {
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16), digest) << c.name;
    }
  }
}

TEST_F(Rsa, PrivateDecryptBlockForms) {
  key K;
  load_key(K, kKeys[2]);
  const int k = K.k;
  // The zero inside the data must come back as data in both layouts. The last byte is 0x03, so the
  // standard block does not end in 0x02 as the old layout does.
  const std::vector<uint8_t> data = {0xDE, 0xAD, 0x00, 0xBE, 0xEF, 0x02, 0x03};
  std::vector<uint8_t> good{0x00, 0x02};
  // For k = 256 the padding runs to index 247, the separator is at 248 and the 7 data bytes take
  // 249 to 255.
  good.resize(size_t(k - 1 - data.size()), 0x77);
  good.push_back(0x00);
  good.insert(good.end(), data.begin(), data.end());
  // Here the data comes first, at 1 to 7, then the separator at 8, the padding from 9 to 254 and
  // the type byte 02 at the very end.
  std::vector<uint8_t> old_layout{0x00};
  old_layout.insert(old_layout.end(), data.begin(), data.end());
  old_layout.push_back(0x00);
  old_layout.resize(size_t(k - 1), 0x55);
  old_layout.push_back(0x02);
  std::vector<uint8_t> no_sep(static_cast<size_t>(k), 0x44);
  no_sep[0] = 0;
  no_sep[1] = 2;
  std::vector<uint8_t> sep_last = no_sep;
  // The separator is present but nothing follows it. Unlike a signature without data, which gives
  // 0, an encrypted block without data is an error, here and in the old layout.
  sep_last[size_t(k - 1)] = 0;
  std::vector<uint8_t> type1 = good;
  type1[1] = 0x01;
  std::vector<uint8_t> old_no_sep(static_cast<size_t>(k), 0x66);
  old_no_sep[0] = 0;
  old_no_sep[size_t(k - 1)] = 2;
  std::vector<uint8_t> old_no_data = old_no_sep;
  // Puts the separator directly after the leading zero, so the old layout has no room for data.
  old_no_data[1] = 0;
  struct {
    const char *name;
    const std::vector<uint8_t> *block;
    int rc;
  } cases[] = {
      {"standard", &good, int(data.size())},
      {"old layout", &old_layout, int(data.size())},
      {"no separator", &no_sep, -9},
      {"separator is the last byte", &sep_last, -9},
      {"type 1 block", &type1, -9},
      {"old layout without separator", &old_no_sep, -9},
      {"old layout with no data", &old_no_data, -9},
  };
  for (const auto &c : cases) {
    num ct;
    raw_encrypt(K, ct, *c.block);
    std::vector<uint8_t> out(static_cast<size_t>(k), 0xCC);
    ASSERT_EQ(rsa_private_decrypt(out.data(), ct, K.rec), c.rc) << c.name;
    if (c.rc > 0) {
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.rc), data) << c.name;
    }
  }
  // A value whose top byte is not zero.
  num ct, x;
  // n - 1 encrypts to itself under the odd exponent, so decryption finds a block that starts with
  // 0xAB, the top byte of this modulus.
  mpi_copy(x, K.n);
  mpi_decrement(x);
  ASSERT_EQ(mpi_mod_power(ct, x, K.e, K.n), 0);
  std::vector<uint8_t> out(static_cast<size_t>(k));
  EXPECT_EQ(rsa_private_decrypt(out.data(), ct, K.rec), -9);
}

TEST_F(Rsa, ExponentiationFailuresGiveMinusOne) {
  key K;
  load_key(K, kKeys[0]);
  num big;
  mpi_copy(big, K.n);  // not below the modulus
  std::vector<uint8_t> out(static_cast<size_t>(K.k));
  // A signature equal to n is already out of range: the value must be strictly below the modulus.
  // Compare rsa_private_decrypt, which reduces such an input.
  EXPECT_EQ(rsa_public_decrypt(out.data(), big, K.rec), -1);
  // Without its modulus the key has a block size of 0, so even 4 bytes are too long. The expected
  // code is that of the length check, not of a failed exponentiation.
  mpi_wipe(K.n);
  uint8_t data[4] = {1, 2, 3, 4};
  num c;
  EXPECT_EQ(rsa_public_encrypt(c, data, 4, K.rec), -4) << "k = 0 leaves no room";
}

}  // namespace
