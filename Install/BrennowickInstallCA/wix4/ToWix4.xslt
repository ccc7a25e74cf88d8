<?xml version="1.0" encoding="utf-8"?>
<!--
  Makes the WiX 4 include (BrennowickInstallCA.wix4.wxi) from the WiX 3 one,
  so that the two cannot drift apart:

      xsltproc -o BrennowickInstallCA.wix4.wxi ToWix4.xslt BrennowickInstallCA.wxi

  The v4 schema (http://wixtoolset.org/schemas/v4/wxs), which WiX 4, 5 and 6
  read, differs from WiX 3's in what the include uses here:
  - every element is in the v4 namespace;
  - CustomAction/@BinaryKey is CustomAction/@BinaryRef;
  - a Custom element's condition is its Condition attribute, not its text;
  - RegistrySearch/@Win64 is RegistrySearch/@Bitness (always64, always32).
  Everything else (ids, sequence numbers, values, conditions, the comments)
  comes through as it is. The WiX 3 header comment, which says how WiX 3 and
  wixl take the include, gives way to one for WiX 4 and later.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:wix3="http://schemas.microsoft.com/wix/2006/wi"
                exclude-result-prefixes="wix3">
  <xsl:output method="xml" encoding="utf-8" indent="no" />

  <xsl:variable name="v4">http://wixtoolset.org/schemas/v4/wxs</xsl:variable>

  <xsl:template match="/">
    <xsl:comment>
  GENERATED from BrennowickInstallCA.wxi (the WiX 3 include) by ToWix4.xslt:
  change that file, not this one.

  BrennowickInstallCA.dll wired into a package of WiX 4, 5 or 6 (the schema
  http://wixtoolset.org/schemas/v4/wxs): put

      &lt;?include path/to/BrennowickInstallCA.wix4.wxi?&gt;

  inside the package's Package element (the path is relative to the including
  file) and build with the DLL's path in a preprocessor variable:

      wix build -d BrennowickInstallCADll=path\BrennowickInstallCA.dll -o Package.msi Package.wxs

  What the package must provide and may override, and why the include is
  wired as it is: the comments below, and the WiX 3 include's header (the same
  rules: a per-machine package, the directory INSTALLDIR, the pool
  BrennowickAppPool when the pool action runs, the sequence numbers 1001 to
  1019, 5905, 5906 and 6001 to 6006 left free).
</xsl:comment>
    <xsl:text>&#10;</xsl:text>
    <xsl:apply-templates select="wix3:Include" />
    <xsl:text>&#10;</xsl:text>
  </xsl:template>

  <!-- Elements: the same name in the v4 namespace. -->
  <xsl:template match="wix3:*">
    <xsl:element name="{local-name()}" namespace="{$v4}">
      <xsl:apply-templates select="@*" />
      <xsl:apply-templates select="node()" />
    </xsl:element>
  </xsl:template>

  <xsl:template match="@*">
    <xsl:copy />
  </xsl:template>

  <xsl:template match="wix3:CustomAction/@BinaryKey">
    <xsl:attribute name="BinaryRef"><xsl:value-of select="." /></xsl:attribute>
  </xsl:template>

  <xsl:template match="wix3:RegistrySearch/@Win64">
    <xsl:attribute name="Bitness">
      <xsl:choose>
        <xsl:when test=". = 'yes'">always64</xsl:when>
        <xsl:otherwise>always32</xsl:otherwise>
      </xsl:choose>
    </xsl:attribute>
  </xsl:template>

  <!-- The condition moves from the text into the attribute; the element stays empty. -->
  <xsl:template match="wix3:Custom">
    <xsl:element name="Custom" namespace="{$v4}">
      <xsl:apply-templates select="@*" />
      <xsl:if test="normalize-space(.) != ''">
        <xsl:attribute name="Condition"><xsl:value-of select="." /></xsl:attribute>
      </xsl:if>
    </xsl:element>
  </xsl:template>

  <xsl:template match="comment() | text()">
    <xsl:copy />
  </xsl:template>
</xsl:stylesheet>
