// The alias lookup against a settings store in a temporary directory: a
// missing store or value gives the empty text, text gives the directory, and
// anything that is not text is refused by name.
#include <QFile>
#include <QtTest>

#include "tests/utility/test_registry.h"
#include "tests/utility/utility_fixtures.h"
#include "utility/get_alias.h"

namespace {

using quor::test::TAliasStore;

// Runs the lookup for the one name Quor. Each case first puts a TAliasStore in place and, where it
// needs content, writes it raw or as a typed value. The local store has to stay alive until the
// lookup has run.
class TGetAliasTest : public QObject {
    Q_OBJECT

private slots:
    void StoreIsWhereTheLookupReads() {
        TAliasStore Store;
        QSettings Settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Larder"),
                           QStringLiteral("Alias"));
        QCOMPARE(Settings.fileName(), Store.FileName());
    }

    void NoStoreGivesEmptyText() {
        TAliasStore Store;
        QCOMPARE(quor::GetAliasPath(QStringLiteral("Quor")), QString());
        // Looking never creates the store.
        QVERIFY(!QFile::exists(Store.FileName()));
    }

    void TextValues_data() {
        QTest::addColumn<QByteArray>("Content");
        QTest::addColumn<QString>("Expected");

        QTest::newRow("no value") << QByteArray("[General]\nOther=/srv/other\n") << "";
        QTest::newRow("empty store file") << QByteArray() << "";
        QTest::newRow("value in another section only") << QByteArray("[Other]\nQuor=/srv/quor\n") << "";
        QTest::newRow("empty value") << QByteArray("[General]\nQuor=\n") << "";
        QTest::newRow("string value") << QByteArray("[General]\nQuor=/srv/quor/data\n") << "/srv/quor/data";
        // The quotes keep the comma from splitting the value into a list, as it does in the list
        // row of NonTextValues_data, and they keep the trailing blank.
        QTest::newRow("quoted value with comma and blanks")
            << QByteArray("[General]\nQuor=\"/srv/quor, main/ data \"\n") << "/srv/quor, main/ data ";
        QTest::newRow("digits are text") << QByteArray("[General]\nQuor=42\n") << "42";
        // The file holds a backslash and a zero, which the INI reader turns into a NUL character;
        // the text behind it is dropped.
        QTest::newRow("text ends at its first NUL") << QByteArray("[General]\nQuor=\"/srv/a\\0/srv/b\"\n") << "/srv/a";
        QTest::newRow("name in another case") << QByteArray("[General]\nquor=/srv/lower\n") << "/srv/lower";
        QTest::newRow("exact name wins") << QByteArray("[General]\nQUOR=/srv/upper\nQuor=/srv/exact\n") << "/srv/exact";
        // The file holds the two UTF-8 bytes of the letter. The g that follows is no hex digit, so
        // the second escape ends in the right place.
        QTest::newRow("non-ASCII path") << QByteArray("[General]\nQuor=/srv/l\xc3\xa4ger\n") << "/srv/l\u00e4ger";
    }

    void TextValues() {
        QFETCH(QByteArray, Content);
        QFETCH(QString, Expected);
        TAliasStore Store;
        QVERIFY(Store.WriteRaw(Content));
        QCOMPARE(quor::GetAliasPath(QStringLiteral("Quor")), Expected);
    }

    void NonTextValues_data() {
        QTest::addColumn<QByteArray>("Content");

        QTest::newRow("list") << QByteArray("[General]\nQuor=/srv/a, /srv/b\n");
        // The reader turns this into a QByteArray, which a QVariant would readily convert to text,
        // so the lookup has to check the stored type and not just try a conversion.
        QTest::newRow("byte array") << QByteArray("[General]\nQuor=@ByteArray(/srv/quor)\n");
        // The key exists but holds an invalid variant. That is refused, while a key that is absent
        // gives the empty text.
        QTest::newRow("invalid variant") << QByteArray("[General]\nQuor=@Invalid()\n");
        QTest::newRow("rectangle") << QByteArray("[General]\nQuor=@Rect(1 2 3 4)\n");
    }

    void NonTextValues() {
        QFETCH(QByteArray, Content);
        TAliasStore Store;
        QVERIFY(Store.WriteRaw(Content));
        ExpectInvalidDataType();
    }

    // A number the store writes through @Variant.
    void NumberValue() {
        TAliasStore Store;
        // QSettings writes an int as plain digits, which would read back as text like 42 above. A
        // short goes out in the serialized form and so keeps its number type.
        Store.WriteValue(QStringLiteral("Quor"), QVariant::fromValue<short>(7));
        QFile File(Store.FileName());
        QVERIFY(File.open(QIODevice::ReadOnly));
        QVERIFY(File.readAll().contains("@Variant("));
        ExpectInvalidDataType();
    }

    void DateValue() {
        TAliasStore Store;
        Store.WriteValue(QStringLiteral("Quor"), QDate(2024, 1, 2));
        ExpectInvalidDataType();
    }

private:
    // Needs the caller's store still in place. A failing check returns from this helper only, not
    // from the calling test, so callers make it their last statement.
    static void ExpectInvalidDataType() {
        try {
            quor::GetAliasPath(QStringLiteral("Quor"));
            QFAIL("a value that is not text was accepted");
        } catch (const quor::ERegistryException& E) {
            QCOMPARE(QString::fromUtf8(E.what()), QStringLiteral("Invalid data type for 'Quor'"));
        }
    }
};

} // namespace

QUOR_REGISTER_TEST(TGetAliasTest)
#include "get_alias_test.moc"
