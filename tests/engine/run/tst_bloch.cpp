// SPDX-License-Identifier: MPL-2.0
// The engine object: its state when new, the pixel count, its meta-object and
// its signal.
#include "run/bloch.h"

#include <QtTest>

#include <limits>

// Checks a bloch by itself, without input files or a matching run. Each slot builds its own
// engine, so no state passes between slots and their order does not matter. The first ones look at
// the public fields and at the record count derived from siemensData. The others go through Qt's
// meta-object system, which finds classes and signals by their text, so renaming either breaks
// them.
class TestBloch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newEngineIsEmpty();
    void pixelCountRoundsDown_data();
    void pixelCountRoundsDown();
    void metaObject();
    void castThroughTheMetaObjectSystem();
    void signalReachesAReceiverDirectly();
};

void TestBloch::newEngineIsEmpty()
{
    const bloch engine;
    QVERIFY(engine.siemensData.empty());
    QVERIFY(engine.databaseData.empty());
    QCOMPARE(engine.siemensDataSize(), std::size_t(0));
    for (double v : {engine.M0, engine.offresonance, engine.rozptyl, engine.T2, engine.T1})
        QCOMPARE(v, 0.0);
    // This is the largest finite double; bestSum starts there and not at zero like the fields
    // above.
    QCOMPARE(engine.bestSum, 1.7976931348623157e308);
    QCOMPARE(engine.parent(), nullptr);
}

void TestBloch::pixelCountRoundsDown_data()
{
    QTest::addColumn<int>("doubles");
    QTest::addColumn<int>("records");
    // A record takes 13 doubles and a partial one does not count: 12 give 0, 25 give 1, 26 give 2.
    QTest::newRow("12 doubles") << 12 << 0;
    QTest::newRow("13 doubles") << 13 << 1;
    QTest::newRow("25 doubles") << 25 << 1;
    QTest::newRow("26 doubles") << 26 << 2;
}

void TestBloch::pixelCountRoundsDown()
{
    QFETCH(int, doubles);
    QFETCH(int, records);
    bloch engine;
    engine.siemensData.assign(std::size_t(doubles), 1.0);
    QCOMPARE(engine.siemensDataSize(), std::size_t(records));
}

void TestBloch::metaObject()
{
    const QMetaObject &meta = bloch::staticMetaObject;
    QCOMPARE(meta.className(), "bloch");
    QCOMPARE(meta.superClass(), &QObject::staticMetaObject);
    // methodCount() includes what QObject contributes; subtracting the offset leaves bloch's own.
    // A further signal, slot or invokable method in bloch makes this fail.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 1);
    const QMetaMethod signal = meta.method(meta.methodOffset());
    QCOMPARE(signal.methodSignature(), QByteArray("progressAdvanced()"));
    QCOMPARE(signal.methodType(), QMetaMethod::Signal);
    QCOMPARE(signal.access(), QMetaMethod::Public);
    QCOMPARE(signal.parameterCount(), 0);
    QCOMPARE(signal.returnType(), int(QMetaType::Void));
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 0);
    QCOMPARE(meta.enumeratorCount() - meta.enumeratorOffset(), 0);
    QCOMPARE(meta.classInfoCount() - meta.classInfoOffset(), 0);
    QCOMPARE(meta.constructorCount(), 0);
}

void TestBloch::castThroughTheMetaObjectSystem()
{
    bloch engine;
    QObject other;
    QObject *asObject = &engine;
    QCOMPARE(qobject_cast<bloch *>(asObject), &engine);
    QCOMPARE(qobject_cast<bloch *>(&other), nullptr);
    QVERIFY(engine.inherits("QObject"));
    QCOMPARE(engine.qt_metacast("bloch"), static_cast<void *>(&engine));
    QCOMPARE(engine.qt_metacast(nullptr), nullptr);
    QCOMPARE(engine.qt_metacast("QWidget"), nullptr);
}

void TestBloch::signalReachesAReceiverDirectly()
{
    bloch engine;
    int calls = 0;
    // With no receiver object given, the lambda runs in the emitting thread, so no event loop is
    // needed.
    QObject::connect(&engine, &bloch::progressAdvanced, [&] { ++calls; });
    // The signal is looked up by name at run time; a failed lookup would show as calls still 0.
    QMetaObject::invokeMethod(&engine, "progressAdvanced");
    QCOMPARE(calls, 1);  // delivered before invokeMethod returned
    Q_EMIT engine.progressAdvanced();
    QCOMPARE(calls, 2);
}

QTEST_GUILESS_MAIN(TestBloch)
#include "tst_bloch.moc"
