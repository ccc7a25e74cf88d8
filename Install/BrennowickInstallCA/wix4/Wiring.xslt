<?xml version="1.0" encoding="utf-8"?>
<!--
  The wiring of an include of either schema (WiX 3 or v4) as text, one line
  per attribute of each element, in the terms of WiX 3, so that the two
  includes can be compared line by line after sorting:

      <element path>[<Id or Action>] @<attribute>=<value>

  BinaryRef is written BinaryKey, Bitness as Win64, and a Custom element's
  condition (its text in WiX 3, its Condition attribute in v4) as @Condition.
  Comments and white space are left out.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="utf-8" />

  <xsl:template match="/">
    <xsl:for-each select="/*/descendant::*">
      <xsl:variable name="element">
        <xsl:for-each select="ancestor-or-self::*[position() &lt; last()]">
          <xsl:value-of select="concat('/', local-name())" />
        </xsl:for-each>
        <xsl:value-of select="concat('[', @Id, @Action, ']')" />
      </xsl:variable>
      <xsl:value-of select="concat($element, '&#10;')" />
      <xsl:for-each select="@*">
        <xsl:value-of select="concat($element, ' @')" />
        <xsl:choose>
          <xsl:when test="name() = 'BinaryRef'">BinaryKey</xsl:when>
          <xsl:when test="name() = 'Bitness'">Win64</xsl:when>
          <xsl:otherwise><xsl:value-of select="name()" /></xsl:otherwise>
        </xsl:choose>
        <xsl:text>=</xsl:text>
        <xsl:choose>
          <xsl:when test="name() = 'Bitness' and . = 'always64'">yes</xsl:when>
          <xsl:when test="name() = 'Bitness' and . = 'always32'">no</xsl:when>
          <xsl:otherwise><xsl:value-of select="." /></xsl:otherwise>
        </xsl:choose>
        <xsl:text>&#10;</xsl:text>
      </xsl:for-each>
      <xsl:if test="local-name() = 'Custom' and normalize-space(text()) != ''">
        <xsl:value-of select="concat($element, ' @Condition=', text(), '&#10;')" />
      </xsl:if>
      <xsl:if test="local-name() != 'Custom' and normalize-space(text()) != ''">
        <xsl:value-of select="concat($element, ' text=', normalize-space(text()), '&#10;')" />
      </xsl:if>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
